// The log and chart pages on the real program: build/bin/monitor_session runs the
// application's own entry point under Xvfb from a clean profile, with the simulated BMS
// behind the fake vendor CAN library, and plays the pages (pages mode, see
// benchmarks/monitor_session/device_pages_journey.h). This test checks its report and
// reads the workbook it saved with an independent reader. Screenshots of both pages in
// both themes stay in build/artifacts/device_pages/.
#include <cmath>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "core/json.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_log.h"
#include "model/bms_model/bms_state.h"
#include "support/monitor_session_run.h"
#include "support/workbook_reader.h"
#include "support/test_paths.h"

namespace {
using PagesRun = MonitorSessionRun;

PagesRun runPages(const QString& artifacts)
{
    return runMonitorSession(QStringLiteral("pages"), artifacts, QStringLiteral("pages.json"));
}

// QString::number would spell a missing value "nan", so NaN gets its own branch with the spelling
// the workbook uses. Other values keep one decimal even when whole: 45.2 gives "45.2" and 30 gives
// "30.0".
std::string temperature(double c) { return std::isnan(c) ? "NaN" : QString::number(c, 'f', 1).toStdString(); }

// The row the workbook must hold for one recorded sample.
std::vector<std::string> expectedRow(const Json& s)
{
    // The order here is the column order of the sheet. Whole numbers pass through long long
    // because std::to_string on a double would add decimals, "8400.000000" instead of "8400".
    std::vector<std::string> row = {s["localTime"], std::to_string(s["voltageMv"].get<long long>()),
                                    std::to_string(s["currentMa"].get<long long>()),
                                    std::to_string(s["socPercent"].get<long long>()),
                                    std::to_string(s["remainingCapacityMah"].get<long long>()),
                                    std::to_string(s["fullChargeCapacityMah"].get<long long>()),
                                    temperature(s["highestTemperatureC"]), temperature(s["lowestTemperatureC"]),
                                    temperature(s["mosTemperatureC"])};
    // The flags as named in the export (two keep their historic spelling), in bit order.
    static const std::pair<int, const char*> kFlags[] = {
        {0, "overVoltage"}, {1, "underVoltage"}, {2, "dichargeOvercurrent"}, {3, "dichargeOverload"},
        {4, "chargeOvercurrent"}, {5, "shortCircuit"}, {6, "permanentError"}, {8, "lowTemperatureCharging"},
        {9, "highTemperatureCharging"}, {10, "lowTemperatureDischarging"}, {11, "highTemperatureDischarging"},
        {12, "totalVoltageTooHigh"}, {13, "totalVoltageTooLow"}, {14, "largeVoltageDifference"},
        {15, "lowInsulationResistance"}, {16, "mosHighTemperature"}, {17, "analogFrontEndCommunicationError"},
        {18, "e2promError"}, {19, "rtcError"}, {20, "dischargeMosDamage"}, {21, "chargeMosDamage"},
        {22, "prechargeMosDamage"}, {23, "reserved"}, {24, "dischargeMos"}, {25, "chargeMos"}, {26, "prechargeMos"},
        {28, "vibrationStateWithin5Seconds"}, {29, "chargingSignal"}, {30, "dischargingSignal"}};
    // Read as unsigned 32 bits, so the shifts below are well defined for each listed bit. Bits 7,
    // 27 and 31 have no entry in the table, and setting them changes nothing in the text.
    const auto word = s["statusWord"].get<std::uint32_t>();
    std::string flags;
    // Each flag is written whether it is set or not. A word of 5 (bits 0 and 2) starts
    // "overVoltage: 1, underVoltage: 0, dichargeOvercurrent: 1". The separator goes before each
    // name but the first, so none trails at the end.
    for (const auto& [bit, name] : kFlags)
        flags += std::string(flags.empty() ? "" : ", ") + name + ": " + std::to_string((word >> bit) & 1u);
    row.push_back(flags);
    std::string balance = "[";
    // All balance states share one cell, in the form of a list: 0, 1, 0 becomes "[0, 1, 0]", and
    // no cells at all gives "[]".
    for (std::size_t i = 0; i < s["cellBalance"].size(); ++i)
        balance += (i ? ", " : "") + std::to_string(s["cellBalance"][i].get<int>());
    row.push_back(balance + "]");
    row.push_back(std::to_string(s["cellVoltageMax"].get<int>()));
    row.push_back(std::to_string(s["cellVoltageMin"].get<int>()));
    // Thirteen fixed columns come before this point (indexes 0 to 12), so the first cell voltage
    // lands at index 13. The row then has 13 entries plus one for each cell and one for each
    // temperature point.
    for (const Json& v : s["cells"])
        row.push_back(std::to_string(v.get<int>()));
    for (const Json& t : s["temperatures"])
        row.push_back(temperature(t.get<double>()));
    return row;
}

// Null cells become empty strings instead of being dropped, so an index into the result is still
// the column number. A value that is neither null nor text makes get throw.
std::vector<std::string> strings(const Json& row)
{
    std::vector<std::string> out;
    for (const Json& v : row)
        out.push_back(v.is_null() ? std::string() : v.get<std::string>());
    return out;
}
} // namespace

TEST(DevicePagesJourney, LogPagesClearChartsAndSavedWorkbookOnTheRealProgram)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("device_pages");

    const PagesRun run = runPages(artifacts);
    const std::string log = run.log.toStdString();
    // The run has to be complete before its steps are looked up; on failure the program's own log
    // is the explanation.
    ASSERT_TRUE(playedThrough(run)) << log;
    const Json& steps = run.result["steps"];

    const Json& prepared = stepNamed(steps, "prepared");
    // The fallback passed to value() is picked to fail the check throughout this test: false where
    // true is expected, -1 where 0 is, so a key absent from the report cannot pass as a good
    // result.
    EXPECT_TRUE(prepared.value("logsRead", false));
    EXPECT_TRUE(prepared.value("logsClear", false));

    // The log: the first page of 10, then 20 and all 25 as the user scrolls, in both
    // languages; the page reads from record index 1 (the simulator's records 1 to 25).
    const std::uint8_t codes[] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 26, 27, 28,
                                  29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 51, 52};
    const AppLocalizationsEn en;
    const AppLocalizationsZh zh;
    const Json& first = stepNamed(steps, "logFirstPage");
    EXPECT_EQ(first.value("count", 0), 10);
    EXPECT_EQ(first.value("countText", std::string()), "10 records");
    EXPECT_EQ(first["headings"], Json({"#", "Event", "Time", "Value", "Location"}));
    const Json& all = stepNamed(steps, "logAllPages");
    // This one stops the test on a mismatch, since the loop below indexes 25 records.
    ASSERT_EQ(all.value("count", 0), 25);
    EXPECT_NE(all.value("indicator", std::string()).find("No more"), std::string::npos);
    const Json& narrow = stepNamed(steps, "logNarrow");
    EXPECT_EQ(narrow.value("count", 0), 25) << "the same rows as cards";
    EXPECT_FALSE(narrow.value("table", true));
    EXPECT_EQ(narrow.value("headings", -1), 0) << "no column headings over cards";
    const Json& chinese = stepNamed(steps, "logChinese");
    ASSERT_EQ(chinese["records"].size(), 25u);
    EXPECT_EQ(chinese.value("countText", std::string()), "25 条记录");
    for (int i = 0; i < 25; ++i) {
        // The expected texts are computed with the application's own BmsLog functions from the raw
        // values of record i, so this loop checks that each row shows the right record, in the
        // right order and language.
        const LogEvent event = intToLogEvent(codes[i]);
        const Json& shown = all["records"][i];
        EXPECT_EQ(shown.value("event", std::string()), BmsLog::logEventToString(event, en).toStdString()) << i;
        EXPECT_EQ(chinese["records"][i].value("event", std::string()),
                  BmsLog::logEventToString(event, zh).toStdString()) << i;
        // The parts of the time follow from i. For i = 13 they are month 2, day 14, hour 13; for i
        // = 24 they are month 1, day 25, hour 0. The day stays at 25 or below, so it exists in
        // each month.
        const QDateTime time = BmsLog::rolledOverTime(2024, 1 + i % 12, 1 + i, i % 24);
        EXPECT_EQ(shown.value("time", std::string()), time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
        // The raw values climb from 2900 to 3140 in steps of 10, so neighbouring rows can be told
        // apart wherever the value is shown.
        EXPECT_EQ(shown.value("value", std::string()), BmsLog::intToValue(codes[i], 2900 + 10 * i).toStdString()) << i;
        // Locations run from 1 to 16 and then start over: i = 15 gives 16, i = 16 gives 1 and i =
        // 24 gives 9.
        EXPECT_EQ(shown.value("location", std::string()),
                  BmsLog::intToLocation(codes[i], std::uint8_t(i % 16 + 1)).toStdString()) << i;
    }

    // "Clear logs", confirmed: the BMS log and the list are empty.
    const Json& cleared = stepNamed(steps, "logCleared");
    // One more than the 25 rows listed, because the simulator also counts record 0, which the page
    // does not read.
    EXPECT_EQ(cleared.value("simulatorRecordsBeforeConfirm", 0), 26) << "nothing is cleared before the confirmation";
    EXPECT_EQ(cleared.value("simulatorRecords", -1), 0);
    EXPECT_EQ(cleared.value("count", -1), 0);
    EXPECT_EQ(cleared.value("countText", std::string()), "0 records");
    EXPECT_EQ(cleared.value("emptyTitle", std::string()), "No log records");

    // The charts follow the simulator.
    const Json& moved = stepNamed(steps, "chartsMoved");
    EXPECT_TRUE(moved.value("visibleCards", false));
    EXPECT_EQ(moved["after"]["Current"], 8400.0);
    // Comparing with the earlier reading shows that the chart moved, and did not just start out at
    // 8400.
    EXPECT_NE(moved["before"]["Current"], moved["after"]["Current"]);
    EXPECT_EQ(moved["after"]["CellVoltageMax"], 3390.0);
    // 45.2 has no exact binary form, so this value is compared with a tolerance, while the whole
    // numbers around it are compared exactly.
    EXPECT_NEAR(moved["after"]["TemperatureMos"].get<double>(), 45.2, 1e-9);
    EXPECT_EQ(moved["currentAxis"][1], 8600.0);

    // "Save": the dialog offered the serial's name; the workbook holds every sample.
    const Json& saved = stepNamed(steps, "chartSaved");
    EXPECT_EQ(saved.value("dialogTitle", std::string()), "Save File");
    EXPECT_EQ(saved.value("offeredName", std::string()), "ZWB-1234.xlsx");
    const Json& samples = saved["samples"];
    // Three samples are the least that shows a recording going on over time; samples[0] is also
    // needed for the identity block below.
    ASSERT_GE(samples.size(), 3u);
    const Json book = readWorkbook(QString::fromStdString(saved.value("file", std::string())));
    ASSERT_FALSE(book.contains("error")) << book.dump();
    EXPECT_EQ(book["sheets"], Json({"Sheet1"}));
    EXPECT_EQ(book["merged"], Json({"A2:G11"}));
    EXPECT_EQ(book["nonText"], 0);
    const Json& rows = book["rows"];
    // Twelve rows come before the data: rows[0] to rows[11], which are sheet rows 1 to 12. Sample
    // i is therefore at rows[12 + i], sheet row 13 + i.
    ASSERT_EQ(rows.size(), 12 + samples.size());
    EXPECT_EQ(strings(rows[1])[0], "Save File");
    EXPECT_EQ(book["styles"]["A2"]["fill"], "FFD8E4BC");
    EXPECT_EQ(book["styles"]["A2"]["size"], 36.0);
    const Json& firstSample = samples[0];
    const std::vector<std::pair<std::string, std::string>> identity = {
        {"Serial", firstSample["serial"]},
        {"Hardware Version", firstSample["hardwareVersion"]},
        {"Software Version", firstSample["firmwareVersion"]},
        {"Cell Series Count", std::to_string(firstSample["cells"].size())},
        {"Temperature Point Count", std::to_string(firstSample["temperatures"].size())}};
    for (std::size_t i = 0; i < identity.size(); ++i) {
        // The merged title covers columns A to G of sheet rows 2 to 11, so the identity pairs
        // stand to its right: the name in column H (index 7), the value in column I (index 8),
        // starting at rows[1].
        const std::vector<std::string> row = strings(rows[1 + i]);
        ASSERT_GE(row.size(), 9u);
        EXPECT_EQ(row[7], identity[i].first);
        EXPECT_EQ(row[8], identity[i].second);
    }
    // Ties the serial in the samples to the one in the offered file name, since the loop above
    // only compares the workbook with the samples.
    EXPECT_EQ(identity[0].second, "ZWB-1234");
    // The heading row has to agree with expectedRow(), which also puts the first cell voltage at
    // index 13.
    EXPECT_EQ(strings(rows[11])[13], "cell1");
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(strings(rows[12 + i]), expectedRow(samples[i])) << "row " << 13 + i;

    // Screenshots of both pages in both themes.
    for (const char* name : {"log-page-light.png", "log-page-dark.png", "log-narrow-page-light.png",
                             "log-narrow-page-dark.png", "chart-page-light.png", "chart-page-dark.png"})
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromLatin1(name)))) << name;
}
