// The main user journey on the real program: build/bin/monitor_session runs the
// application's own entry point and start-up sequence under Xvfb, from a clean preference
// store, with the simulated BMS behind the fake vendor CAN library; its robot plays the
// user through the screens and reports every step in journey.json. The screenshots of the
// run stay in build/artifacts/user_journey/.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "core/json.h"
#include "sim_bms_state.h"
#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
// The texts the monitor shows for the simulator's raw values.
QString volts(double milli) { return QString::number(milli / 1000.0, 'f', 2); }
QString celsius(std::uint16_t deciKelvin) { return QString::number((int(deciKelvin) - 2731) / 10.0, 'f', 2) + QStringLiteral("℃"); }

template <typename T>
int firstIndexOf(const std::vector<T>& values, bool highest)
{
    const auto it = highest ? std::max_element(values.begin(), values.end()) : std::min_element(values.begin(), values.end());
    return int(it - values.begin());
}

using JourneyRun = MonitorSessionRun;

// Runs the robot's journey mode under xvfb-run with a profile of its own.
JourneyRun runJourney(const QString& artifacts)
{
    // The session's crash-report address is on the loopback and served by nothing (agreeing
    // to diagnostics switches the reporting on; nothing leaves the machine).
    return runMonitorSession(QStringLiteral("journey"), artifacts, QStringLiteral("journey.json"), Json::object(), 150000);
}
} // namespace

TEST(UserJourney, ConsentsConnectMonitorChangeAndDisconnectOnTheRealProgram)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("user_journey");

    const JourneyRun run = runJourney(artifacts);
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    const std::vector<std::string> order = stepOrder(steps);
    ASSERT_EQ(order, (std::vector<std::string>{"window", "consentDialog", "consentDialog", "consentsStored",
                                               "devicePanel", "adapter", "connected", "monitor", "change",
                                               "disconnected"}))
        << log;
    auto step = [&steps](std::size_t i) -> const Json& { return steps[i]; };

    // Upload consent first, then diagnostics, both before the device menu is prepared.
    EXPECT_EQ(str(step(1), "dialog"), "cloudConsentDialog");
    EXPECT_EQ(str(step(1), "title"), "BMS Upload and Overseas Storage");
    EXPECT_FALSE(step(1).value("cloudUploadDecided", true));
    EXPECT_FALSE(step(1).value("menuPrepared", true));
    EXPECT_EQ(str(step(2), "dialog"), "diagnosticsConsentDialog");
    EXPECT_EQ(str(step(2), "title"), "Error and Performance Diagnostics (Sentry)");
    EXPECT_TRUE(step(2).value("cloudUploadDecided", false));
    EXPECT_FALSE(step(2).value("diagnosticsDecided", true));
    EXPECT_FALSE(step(2).value("menuPrepared", true));
    EXPECT_TRUE(step(3).value("cloudUpload", false));
    EXPECT_TRUE(step(3).value("diagnostics", false));
    EXPECT_TRUE(step(3).value("menuPrepared", false));

    // The device panel offers GC_CAN; the adapter of the simulated BMS is listed and connected.
    EXPECT_EQ(step(4)["transports"], Json({"BLE", "COM", "ZW_CAN", "GC_CAN"}));
    EXPECT_EQ(str(step(5), "transport"), "GC_CAN");
    EXPECT_EQ(str(step(5), "speed"), "250k");
    EXPECT_EQ(str(step(5), "name"), "GC_CAN1");
    const SimBmsState sim;
    const std::string serial = sim.serialPrefix + "-" + std::to_string(sim.serialNumber);
    EXPECT_EQ(str(step(6), "headerState"), "connected");
    EXPECT_EQ(str(step(6), "headerText"), "Connected");
    EXPECT_EQ(str(step(6), "headerSerial"), serial);

    // The monitor shows the simulator's values.
    const Json& monitor = step(7);
    const auto& cells = sim.cellVoltagesMv;
    const auto& temperatures = sim.temperatures;
    const int low = firstIndexOf(cells, false);
    const int high = firstIndexOf(cells, true);
    const int cold = firstIndexOf(temperatures, false);
    const int hot = firstIndexOf(temperatures, true);
    EXPECT_EQ(str(monitor, "voltage"), (volts(sim.baseInfo.voltageMv) + "V").toStdString());
    EXPECT_EQ(str(monitor, "current"), (volts(sim.baseInfo.currentMa) + "A").toStdString());
    EXPECT_EQ(str(monitor, "minCellVoltage"), std::to_string(cells[low]) + "mV@" + std::to_string(low + 1));
    EXPECT_EQ(str(monitor, "maxCellVoltage"), std::to_string(cells[high]) + "mV@" + std::to_string(high + 1));
    EXPECT_EQ(str(monitor, "voltageDifference"), std::to_string(cells[high] - cells[low]) + "mV");
    EXPECT_EQ(str(monitor, "minTemperature"), (celsius(temperatures[cold]) + "@" + QString::number(cold + 1)).toStdString());
    EXPECT_EQ(str(monitor, "maxTemperature"), (celsius(temperatures[hot]) + "@" + QString::number(hot + 1)).toStdString());
    EXPECT_EQ(str(monitor, "mosTemperature"), celsius(sim.baseInfo.mosTemperature).toStdString());
    std::vector<double> bars;
    for (const Json& bar : monitor["cellBars"])
        bars.push_back(bar.get<double>());
    EXPECT_EQ(bars, std::vector<double>(cells.begin(), cells.end()));

    // A change of the simulator's pack voltage reaches the screen.
    const Json& change = step(8);
    const auto changedMv = change.value("simulatorVoltageMv", 0u);
    EXPECT_NE(changedMv, sim.baseInfo.voltageMv);
    EXPECT_EQ(str(change, "voltage"), (volts(changedMv) + "V").toStdString());

    // The disconnect returns the header to its idle state; the adapter is offered again.
    EXPECT_EQ(str(step(9), "headerState"), "idle");
    EXPECT_EQ(str(step(9), "headerText"), "Connect device");
    EXPECT_TRUE(step(9).value("adapterOfferedAgain", false));

    // No step met the privacy failure note, and every screenshot was saved.
    for (const Json& s : steps) {
        for (const Json& bar : s["snackBars"])
            EXPECT_EQ(bar.get<std::string>().find("Privacy settings could not be saved"), std::string::npos)
                << str(s, "step");
        if (s.contains("screenshot"))
            EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromStdString(str(s, "screenshot")))))
                << str(s, "screenshot");
    }
}
