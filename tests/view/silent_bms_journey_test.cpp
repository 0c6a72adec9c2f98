// A BMS that stops answering, on the real program: build/bin/monitor_session runs the
// application's own entry point under Xvfb with the simulated BMS behind the fake vendor CAN
// library; its robot connects GC_CAN1, turns the simulator's silence switch on and off
// again. While silent the header keeps "Connected" and both the header and the monitor say
// "The BMS does not answer", the monitor's last values marked stale; the next poll that
// succeeds ends it. The failing reads are logged once and counted, not repeated at the poll
// rate. Screenshots of both themes stay in build/artifacts/silent_bms_journey/.
#include <gtest/gtest.h>

#include <QImage>
#include <QDir>

#include "support/monitor_session_run.h"

namespace {
int linesWith(const QString& log, const char* text)
{
    return int(log.count(QString::fromLatin1(text)));
}
} // namespace

TEST(SilentBmsJourney, TheNoticeComesAfterTheFailedPollsAndGoesWithTheNextAnswer)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("silent_bms_journey");
    const MonitorSessionRun run = runMonitorSession(QStringLiteral("silence"), artifacts, QStringLiteral("silence.json"));
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    ASSERT_EQ(stepOrder(steps), (std::vector<std::string>{"live", "silent", "answering"})) << log;
    const Json& live = steps[0];
    const Json& silent = steps[1];
    const Json& answering = steps[2];
    for (const Json* step : {&live, &answering}) {
        EXPECT_FALSE(step->value("headerNotice", true)) << step->dump();
        EXPECT_FALSE(step->value("monitorNotice", true)) << step->dump();
        EXPECT_FALSE(step->value("valuesStale", true)) << step->dump();
    }
    EXPECT_TRUE(silent.value("headerNotice", false));
    EXPECT_TRUE(silent.value("monitorNotice", false));
    EXPECT_TRUE(silent.value("valuesStale", false)) << "the last values are not shown as live";
    EXPECT_EQ(str(silent, "headerNoticeText"), "The BMS does not answer");
    EXPECT_EQ(str(silent, "connection"), "Connected") << "the link state stays as it is";
    EXPECT_EQ(str(silent, "monitorNoticeDetail").rfind("The values shown are from ", 0), 0u) << silent.dump();
    EXPECT_GE(silent.value("afterMs", 0), 3000) << "only after the polls of a few seconds failed";

    // Logged once per silence, then counted; the transport's own empty reads are not logged
    // at the poll rate either.
    EXPECT_EQ(linesWith(run.log, "poll failed"), 1) << log;
    EXPECT_EQ(linesWith(run.log, "the BMS does not answer"), 1) << log;
    EXPECT_EQ(linesWith(run.log, "answers again after"), 1) << log;
    EXPECT_LE(linesWith(run.log, "gc can read"), 4) << log;

    for (const char* theme : {"light", "dark"})
        EXPECT_FALSE(QImage(QDir(artifacts).filePath(QStringLiteral("silent-%1.png").arg(QLatin1String(theme)))).isNull())
            << theme;
}
