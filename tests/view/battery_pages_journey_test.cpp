// The battery pages on the real program: build/bin/monitor_session runs the application's
// own entry point under Xvfb with the simulated BMS behind the fake vendor CAN library,
// and its robot reads the battery information page, then writes the values it read back
// unchanged and scans two pack labels into the battery write page, which writes and
// verifies them (battery_journey.h). The screenshots of both pages in both themes stay in
// build/artifacts/battery_pages/.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "core/json.h"
#include "sim_bms_state.h"
#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
using JourneyRun = MonitorSessionRun;

JourneyRun runBatteryJourney(const QString& artifacts)
{
    return runMonitorSession(QStringLiteral("battery"), artifacts, QStringLiteral("battery.json"), Json::object(), 180000);
}

// The label the robot scans for a pack, and the values its rules take from it.
std::string packValue(int pack, const char* field)
{
    const std::string n = std::to_string(pack);
    const std::string f = field;
    if (f == "bmsModel") return "QV-BMS-S" + n;
    if (f == "manufacturer") return "QuorvanePacks";
    if (f == "batteryModel") return "QV-48V-R" + n;
    if (f == "productionTime") return "2025110" + n;
    if (f == "productionLotNumber") return "L25-0" + n;
    return "QVP-00" + n;
}
} // namespace

TEST(BatteryPagesJourney, InformationShownThenTwoScannedPacksWrittenAndVerified)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("battery_pages");

    const JourneyRun run = runBatteryJourney(artifacts);
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    const std::vector<std::string> order = stepOrder(steps);
    ASSERT_EQ(order, (std::vector<std::string>{"connected", "batteryInformation", "writtenAsRead", "rules", "pack", "pack"}))
        << log;

    // The battery information page shows the simulated BMS as it is.
    const SimBmsState sim;
    const Json& sections = steps[1]["sections"];
    const Json& identity = sections["identity"];
    EXPECT_EQ(str(identity, "BMS Hardware Version"), sim.version.hardwareName + " V1.2");
    EXPECT_EQ(str(identity, "BMS Software Version"), sim.version.softwareName + " V3.5");
    EXPECT_EQ(str(identity, "BMS Model Number"), sim.batteryTexts.bmsModel);
    EXPECT_EQ(str(identity, "Battery Manufacturer"), sim.batteryTexts.manufacturer);
    EXPECT_EQ(str(identity, "Battery Batch Number"), sim.batteryTexts.productionLotNumber);
    EXPECT_EQ(str(identity, "Battery Serial Number"), sim.batteryTexts.batterySerial);
    const Json& usage = sections["usage"];
    EXPECT_EQ(str(usage, "SOH"), std::to_string(sim.baseInfo.sohPercent) + "%");
    EXPECT_EQ(str(usage, "Cycle Count"), std::to_string(sim.baseInfo.cycleCount));
    EXPECT_EQ(str(usage, "Total Discharge Energy"), std::to_string(sim.baseInfo.totalDischargeEnergyWh));
    EXPECT_EQ(str(usage, "Battery Internal Resistance"), std::to_string(sim.baseInfo.batteryResistanceMilliohm));
    EXPECT_EQ(str(sections["pack"], "Cell Model"), sim.packData.cellModel);
    EXPECT_EQ(str(sections["pack"], "Cell Series Count"), std::to_string(sim.packData.cellSeriesCount));
    EXPECT_EQ(str(sections, "identityCount"), "8");
    EXPECT_EQ(str(sections, "usageCount"), "12");
    EXPECT_EQ(str(sections, "packCount"), "11");
    EXPECT_EQ(str(sections, "identityTitle"), "Device & Identity");
    EXPECT_EQ(str(sections, "usageTitle"), "Usage & Health");
    EXPECT_EQ(str(sections, "packTitle"), "Pack Specifications");

    // The values read from the BMS, written back without an edit: the station takes them.
    const Json& asRead = stepNamed(steps, "writtenAsRead");
    EXPECT_EQ(str(asRead, "status"), "Battery information was written and verified");
    EXPECT_TRUE(asRead.value("succeeded", false));
    for (const char* field : {"bmsModel", "manufacturer", "batteryModel", "productionTime", "productionLotNumber",
                              "batterySerial"}) {
        EXPECT_EQ(str(asRead["shown"], field), str(asRead["simulatorBefore"], field)) << field << " shown as read";
        EXPECT_EQ(str(asRead["simulator"], field), str(asRead["simulatorBefore"], field)) << field << " written unchanged";
    }
    EXPECT_EQ(str(asRead["simulatorBefore"], "manufacturer"), sim.batteryTexts.manufacturer);

    // The rules typed on the page were stored; automatic writing is on.
    const Json& rules = stepNamed(steps, "rules");
    EXPECT_NE(str(rules, "stored").find("\"bmsModel\":\"BMS:([^;]+)\""), std::string::npos) << str(rules, "stored");
    EXPECT_TRUE(rules.value("autoWrite", false));

    // Each pack: typed into the focused scan input with Enter, split into six values,
    // written and verified on that BMS, and listed in the batch, newest first.
    for (int pack = 1; pack <= 2; ++pack) {
        SCOPED_TRACE(pack);
        const Json& s = stepNamed(steps, "pack", pack - 1);
        const std::string serial = sim.serialPrefix + "-" + std::to_string(sim.serialNumber + std::uint32_t(pack - 1));
        EXPECT_TRUE(s.value("focusedBeforeScan", false)) << "the scan input kept the focus";
        EXPECT_TRUE(s.value("focusedAfter", false));
        EXPECT_EQ(str(s, "deviceSerial"), serial);
        EXPECT_EQ(str(s, "status"), "Battery information was written and verified");
        EXPECT_EQ(str(s, "scanInputAfter"), "") << "emptied for the next label";
        for (const char* field : {"bmsModel", "manufacturer", "batteryModel", "productionTime", "productionLotNumber",
                                  "batterySerial"}) {
            EXPECT_EQ(str(s["values"], field), packValue(pack, field)) << field;
            EXPECT_EQ(str(s["simulator"], field), packValue(pack, field)) << field << " on the BMS";
        }
        // After the write of the values as read.
        ASSERT_EQ(s["history"].size(), std::size_t(pack + 1));
        EXPECT_EQ(str(s, "historyCount"), std::to_string(pack + 1));
        const Json& newest = s["history"][0];
        EXPECT_EQ(str(newest, "serial"), serial);
        EXPECT_TRUE(newest.value("succeeded", false));
        EXPECT_EQ(str(newest, "scan").rfind("BMS:QV-BMS-S" + std::to_string(pack), 0), 0u) << str(newest, "scan");
        EXPECT_EQ(str(newest, "time").size(), 5u) << "HH:mm";
    }

    for (const Json& shot : run.result["screenshots"])
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromStdString(shot.get<std::string>()))));
    EXPECT_EQ(run.result["screenshots"].size(), 4u);
}
