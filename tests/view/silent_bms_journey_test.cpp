// Values that are no longer live, on the real program: build/bin/monitor_session runs the
// application's own entry point under Xvfb with the simulated BMS behind the fake vendor CAN
// library; its robot connects GC_CAN1, turns the simulator's silence switch on and off
// again, then disconnects and connects again. While silent the header keeps "Connected" and
// both the header and the monitor say "The BMS does not answer", the monitor's, the battery
// information's and the chart's last values marked stale; the next poll that succeeds ends
// it. The failing reads are logged once and counted, not repeated at the poll rate. After
// the disconnect the pages keep the last values, marked stale and dated under "Not
// connected", and the header keeps the serial, dimmed; connecting again makes them live.
// Screenshots of both themes (and the monitor in Chinese) stay in
// build/artifacts/silent_bms_journey/.
#include <gtest/gtest.h>

#include <QImage>
#include <QDir>

#include "support/monitor_session_run.h"

namespace {
int linesWith(const QString& log, const char* text)
{
    return int(log.count(QString::fromLatin1(text)));
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
} // namespace

TEST(SilentBmsJourney, TheLastValuesAreMarkedOldWhileTheBmsIsSilentOrDisconnected)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("silent_bms_journey");
    const MonitorSessionRun run = runMonitorSession(QStringLiteral("silence"), artifacts, QStringLiteral("silence.json"));
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    ASSERT_EQ(stepOrder(steps),
              (std::vector<std::string>{"live", "silent", "answering", "disconnected", "reconnected"}))
        << log;
    const Json& live = stepNamed(steps, "live");
    const Json& silent = stepNamed(steps, "silent");
    const Json& disconnected = stepNamed(steps, "disconnected");
    for (const char* name : {"live", "answering", "reconnected"}) {
        const Json& step = stepNamed(steps, name);
        EXPECT_FALSE(step.value("headerNotice", true)) << step.dump();
        EXPECT_FALSE(step.value("monitorNotice", true)) << step.dump();
        EXPECT_FALSE(step.value("valuesStale", true)) << step.dump();
        EXPECT_FALSE(step.value("serialDimmed", true)) << step.dump();
        EXPECT_EQ(str(step, "connection"), "Connected") << name;
    }
    for (const char* name : {"live", "reconnected"}) {
        const Json& pages = stepNamed(steps, name)["pages"];
        EXPECT_FALSE(pages["batteryInfo"]["notice"].value("shown", true)) << name;
        EXPECT_FALSE(pages["batteryInfo"].value("valuesStale", true)) << name;
        EXPECT_FALSE(pages["chart"]["notice"].value("shown", true)) << name;
    }

    EXPECT_TRUE(silent.value("headerNotice", false));
    EXPECT_TRUE(silent.value("monitorNotice", false));
    EXPECT_TRUE(silent.value("valuesStale", false)) << "the last values are not shown as live";
    EXPECT_EQ(str(silent, "headerNoticeText"), "The BMS does not answer");
    EXPECT_EQ(str(silent, "connection"), "Connected") << "the link state stays as it is";
    EXPECT_FALSE(silent.value("serialDimmed", true)) << "the BMS is still the connected one";
    EXPECT_TRUE(startsWith(str(silent, "monitorNoticeDetail"), "The values shown are from ")) << silent.dump();
    // Told only after polls failed, as the program counts them: the robot's own clock starts at
    // the switch, after the first failing poll may already have been queued, so its figure
    // bounds nothing (the few seconds themselves are checked on virtual time in bms_model_test).
    const int failedAt = int(run.log.indexOf(QStringLiteral("poll failed")));
    const int toldAt = int(run.log.indexOf(QStringLiteral("the BMS does not answer: ")));
    EXPECT_TRUE(failedAt >= 0 && toldAt > failedAt) << log;

    // Disconnected: the values and the serial stay, none of them shown as live.
    EXPECT_EQ(str(disconnected, "connection"), "Connect device");
    EXPECT_EQ(str(disconnected, "serial"), str(live, "serial"));
    EXPECT_TRUE(disconnected.value("serialDimmed", false));
    EXPECT_FALSE(disconnected.value("headerNotice", true)) << "the connection button already says it";
    EXPECT_TRUE(disconnected.value("monitorNotice", false));
    EXPECT_EQ(str(disconnected, "monitorNoticeText"), "Not connected");
    EXPECT_TRUE(startsWith(str(disconnected, "monitorNoticeDetail"), "The values shown are from ")) << disconnected.dump();
    EXPECT_TRUE(disconnected.value("valuesStale", false));
    EXPECT_EQ(str(disconnected, "capacity"), str(live, "capacity")) << "the last values are kept";
    EXPECT_EQ(str(disconnected["chinese"], "headline"), "未连接");
    EXPECT_TRUE(startsWith(str(disconnected["chinese"], "detail"), "显示的是 ")) << disconnected.dump();

    // The other pages that show what the BMS reported: the same notice, the values kept.
    for (const auto& [name, headline] :
         {std::pair{"silent", "The BMS does not answer"}, std::pair{"disconnected", "Not connected"}}) {
        const Json& pages = stepNamed(steps, name)["pages"];
        for (const char* page : {"batteryInfo", "chart"}) {
            const Json& notice = pages[page]["notice"];
            EXPECT_TRUE(notice.value("shown", false)) << name << " " << page;
            EXPECT_EQ(str(notice, "headline"), headline) << name << " " << page;
            EXPECT_TRUE(startsWith(str(notice, "detail"), "The values shown are from ")) << name << " " << page;
        }
        EXPECT_TRUE(pages["batteryInfo"].value("valuesStale", false)) << name;
        EXPECT_EQ(str(pages["batteryInfo"], "cycleCount"), str(live["pages"]["batteryInfo"], "cycleCount")) << name;
    }

    // Logged once per silence, then counted; the transport's own empty reads are not logged
    // at the poll rate either.
    EXPECT_EQ(linesWith(run.log, "poll failed"), 1) << log;
    EXPECT_EQ(linesWith(run.log, "the BMS does not answer"), 1) << log;
    EXPECT_EQ(linesWith(run.log, "answers again after"), 1) << log;
    EXPECT_LE(linesWith(run.log, "gc can read"), 4) << log;

    for (const char* shot : {"silent-light", "silent-dark", "disconnected-en-light", "disconnected-en-dark",
                             "disconnected-zh-light", "disconnected-zh-dark", "silent-battery-info", "silent-chart",
                             "disconnected-battery-info", "disconnected-chart"})
        EXPECT_FALSE(QImage(QDir(artifacts).filePath(QStringLiteral("%1.png").arg(QLatin1String(shot)))).isNull())
            << shot;
}
