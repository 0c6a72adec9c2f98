// The control screen on the real program: build/bin/monitor_session control runs the
// application's entry point under Xvfb with the simulated BMS behind the fake vendor CAN
// library; its robot presses every command card, installs a firmware package through the
// open-file dialog and presses every card again after disconnecting the BMS, reporting each
// step in control.json. Screenshots of the page in both
// themes stay in build/artifacts/control/.

#include <gtest/gtest.h>

#include <set>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "core/json.h"
#include "sim_bms_state.h"
#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
using JourneyRun = MonitorSessionRun;

// Runs the robot's journey mode under xvfb-run with a profile of its own.
JourneyRun runJourney(const QString& artifacts)
{
    return runMonitorSession(QStringLiteral("control"), artifacts, QStringLiteral("control.json"),
                             {{"firmwarePackageKey", "00112233445566778899aabbccddeeff"},
                              // Nothing listens there: the gateway cannot be reached.
                              {"telemetryGatewayUrl", "https://127.0.0.1:9"}});
}
} // namespace

TEST(ControlJourney, EveryCommandAndAPackageInstallThroughTheControlScreen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("control");

    const JourneyRun run = runJourney(artifacts);
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    std::map<std::string, Json> steps;
    for (const Json& step : run.result["steps"])
        steps[str(step, "step")] = step;
    // Every enabled button of the page, read off the window in both themes: its text on its
    // own fill keeps a contrast of 4.5:1 at least; the six Confirm buttons among them.
    std::set<std::string> themes;
    for (const Json& step : run.result["steps"]) {
        if (str(step, "step") != "screenshot")
            continue;
        const std::string theme = str(step, "theme");
        themes.insert(theme);
        int confirms = 0;
        for (const Json& button : step["buttons"]) {
            EXPECT_GE(button.value("contrast", 0.0), 4.5) << theme << " " << button.dump();
            confirms += str(button, "text") == "Confirm" ? 1 : 0;
        }
        EXPECT_EQ(confirms, 6) << theme << " " << step["buttons"].dump();
    }
    EXPECT_EQ(themes, (std::set<std::string>{"light", "dark"}));

    const std::string ok = "Operation successful";
    EXPECT_EQ(str(steps["currentOffset"], "message"), ok);
    EXPECT_EQ(steps["currentOffset"].value("savedCurrentMa", -1), 0);
    EXPECT_EQ(str(steps["currentCalibrationRefused"], "message"),
              "Operation failed\nThe calibration current must be a whole number of at least 1000 mA");
    EXPECT_EQ(str(steps["currentCalibration"], "message"), ok);
    EXPECT_EQ(steps["currentCalibration"].value("savedCurrentMa", -1), 8000);
    EXPECT_EQ(str(steps["timeCalibration"], "message"), ok);
    EXPECT_EQ(str(steps["timeCalibration"], "note").size(), 19u) << "yyyy-MM-dd HH:mm:ss";
    EXPECT_EQ(str(steps["serialRefused"], "message"), "Operation failed\nThe serial number is empty");
    EXPECT_EQ(str(steps["serial"], "message"), ok);
    EXPECT_EQ(steps["serial"].value("serialNumber", 0u), 5678u);
    EXPECT_EQ(str(steps["reset"], "message"), ok);
    EXPECT_EQ(steps["reset"].value("restarts", 0u), 1u);
    EXPECT_EQ(str(steps["factoryReset"], "message"), ok);
    EXPECT_EQ(steps["factoryReset"].value("factoryResets", 0), 1);

    EXPECT_EQ(str(steps["packageLoaded"], "message"), ok);
    EXPECT_EQ(str(steps["packageLoaded"], "version"), "10.5");
    EXPECT_EQ(str(steps["firmwareInstalled"], "message"), ok);
    EXPECT_TRUE(steps["firmwareInstalled"].value("flashedMatches", false));
    EXPECT_TRUE(steps["firmwareInstalled"].value("windowFrozenDuringInstall", false));
    EXPECT_EQ(steps["firmwareInstalled"].value("bmsFirmwareVersion", 0), 0x0A05);
    // The update check failed on the unreachable gateway: the page says so in its language.
    const Json& gateway = steps["gatewayFailure"]["shown"];
    const struct {
        const char* language;
        const char* title;
        const char* chip;
        const char* checkError;
        const char* statusLine;
    } shown[] = {
        {"en", "Ctrl", "Firmware update check failed", "Unable to reach ThingsBoard Gateway", "Download State: Wait"},
        {"zh", "控制", "固件更新检查失败", "无法连接 ThingsBoard Gateway", "下载状态: 等待"},
    };
    for (const auto& s : shown) {
        SCOPED_TRACE(s.language);
        EXPECT_EQ(str(gateway[s.language], "title"), s.title);
        EXPECT_EQ(str(gateway[s.language], "chip"), s.chip);
        EXPECT_EQ(str(gateway[s.language], "checkError"), s.checkError);
        EXPECT_EQ(str(gateway[s.language], "statusLine"), s.statusLine);
    }
    for (const char* shot : {"control-light.png", "control-dark.png", "control-gateway-en-light.png",
                             "control-gateway-en-dark.png", "control-gateway-zh-light.png", "control-gateway-zh-dark.png"})
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromLatin1(shot)))) << shot;

    // After the disconnect every Confirm still answers, says why nothing was sent, and
    // nothing reaches the BMS connected again afterwards.
    const Json& without = steps["withoutBms"];
    for (const char* command : {"currentOffset", "currentCalibration", "timeCalibration", "serialCalibration", "reset",
                                "factoryReset"})
        EXPECT_EQ(str(without["messages"], command), "Error\nNo BMS is connected") << command;
    EXPECT_EQ(str(without, "chinese"), "错误\n未连接 BMS");
    EXPECT_EQ(str(without["chineseTexts"], "statusLine"), "下载状态: 操作成功") << "the installation's step, made in English";
    EXPECT_EQ(str(without["chineseTexts"], "title"), "控制");
    EXPECT_EQ(without.value("restarts", -1), 0);
    EXPECT_EQ(without.value("factoryResets", -1), 0);
    EXPECT_TRUE(without.value("serialUnchanged", false));
    EXPECT_TRUE(without.value("calibrationUnchanged", false));
    EXPECT_TRUE(without.value("versionsDimmed", false)) << "the versions of the BMS that went showed as live";
    EXPECT_TRUE(without.value("versionsLiveAgain", false));
    for (const char* shot : {"control-no-bms-en-light.png", "control-no-bms-en-dark.png", "control-no-bms-zh-light.png",
                             "control-no-bms-zh-dark.png"})
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromLatin1(shot)))) << shot;
}
