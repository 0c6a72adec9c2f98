/*
 * Checks how one battery reading becomes telemetry JSON, when a new reading differs enough to be
 * recorded, and how a device registration is built and compared. The tests share no fixture: each
 * builds its own input, mostly through one small helper, and passes it straight to the class under
 * test. Key order counts as part of the expected output, so several checks compare ordered key
 * lists or exact JSON text. Telemetry must carry version strings untouched, while registration
 * trims them, and the two groups of tests pin that difference.
 */
#include <gtest/gtest.h>

#include "model/bms_model/battery_info.h"
#include "model/bms_model/dynamic_data.h"
#include "thingsboard/device_registration.h"
#include "thingsboard/telemetry_mapper.h"
#include "thingsboard/threshold_dynamic_data_change_policy.h"

namespace {
// Returns keys in iteration order, so comparing the result with a list checks order as well as
// presence. The expected lists are not alphabetical, which means they match only if Json keeps
// insertion order.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Sets just the serial, current, cells and temperatures; everything else keeps its DynamicData
// default. Two samples therefore differ only in the arguments that differ, which the threshold
// cases depend on.
DynamicData sample(const QString& serial, qint64 currentMa, QList<int> cells, QList<double> temperatures)
{
    DynamicData d;
    d.serial = serial;
    d.baseInfo.currentMa = currentMa;
    d.setCellVoltage(std::move(cells));
    d.setTemperature(std::move(temperatures));
    return d;
}
} // namespace

TEST(TelemetryMapper, MapsALiveSampleToItsFortySixKeys)
{
    DynamicData d = sample(" zx1 ", -1500, {3300, 3280, 3310, 3280}, {25.0, 24.5, 26.0});
    d.baseInfo.voltageMv = 52000;
    d.baseInfo.highestTemperatureC = 26;
    // Three bits are set, and the checks below expect the matching three named flags to read 1
    // while underVoltage stays 0.
    d.baseInfo.batteryStatus = BmsState((1u << 0) | (1u << 25) | (1u << 30));
    d.baseInfo.selfDischargeRateHundredthPercentPerDay = 7;
    d.cellBalance = {0, 1, 0, 0};
    d.version.hardwareVersion = " 1.2";
    d.version.firmwareVersion = "3.4 ";
    d.version.memoryMap = 5;
    d.version.hasGps = true;
    d.bmsTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));

    const Json t = TelemetryMapper::dynamicData(d, "ComCommunication");
    // The whole list is compared, so adding, dropping, renaming or moving a telemetry key fails
    // this test until the list is changed too.
    const std::vector<std::string> expectedKeys = {
        "recordType", "communicationType", "voltageMv", "currentMa", "socPercent", "remainingCapacityMah",
        "fullChargeCapacityMah", "designCapacityMah", "highestTemperatureC", "lowestTemperatureC", "mosTemperatureC",
        "cycleCount", "maxUnchargedTimeHours", "resistanceBPlusOhm", "resistanceBMinusOhm", "sohPercent",
        "totalDischargeEnergyWh", "totalDischargeCapacityMah", "deepDischargeCount", "extremeHighTemperatureMinutes",
        "extremeLowTemperatureMinutes", "extremeHighChargeTemperatureMinutes", "extremeLowChargeTemperatureMinutes",
        "batteryResistanceMilliohm", "selfDischargeRateHundredthPercentPerDay", "cellMinMv", "cellMaxMv",
        "cellMinLocation", "cellMaxLocation", "temperatureMinC", "temperatureMaxC", "temperatureMinLocation",
        "temperatureMaxLocation", "cellVoltageMv", "temperatureC", "cellBalance", "batteryStatus", "hardwareVersion",
        "firmwareVersion", "hardwareName", "softwareName", "memoryMap", "hasGps", "hasGprs", "hasBatteryInfo", "bmsTime"};
    EXPECT_EQ(keysOf(t), expectedKeys);
    EXPECT_EQ(t["recordType"], "dynamic");
    EXPECT_EQ(t["currentMa"], -1500);
    // Compared as text because Json equality treats 26 and 26.0 as the same number and would not
    // notice a lost fraction.
    EXPECT_EQ(t["highestTemperatureC"].dump(), "26.0") << "reals keep their fraction";
    EXPECT_EQ(t["cellMinMv"], 3280);
    // 3280 occurs at positions 2 and 4, and the earlier one must win. The highest cell, 3310, is
    // at position 3.
    EXPECT_EQ(t["cellMinLocation"], 2) << "first lowest cell, counted from 1";
    EXPECT_EQ(t["cellMaxLocation"], 3);
    EXPECT_EQ(t["temperatureMinLocation"], 2);
    EXPECT_EQ(t["temperatureC"].dump(), "[25.0,24.5,26.0]");
    EXPECT_EQ(t["cellVoltageMv"].dump(), "[3300,3280,3310,3280]");
    EXPECT_EQ(t["cellBalance"].dump(), "[0,1,0,0]");
    EXPECT_EQ(t["hardwareVersion"], " 1.2") << "as read";
    EXPECT_EQ(t["firmwareVersion"], "3.4 ");
    EXPECT_EQ(t["bmsTime"], "2024-05-06T07:08:09.000");

    const Json& status = t["batteryStatus"];
    // Stops the test on a wrong size, since reading the first and last keys below needs a
    // non-empty object.
    ASSERT_EQ(status.size(), 29u);
    EXPECT_EQ(status.begin().key(), "overVoltage");
    EXPECT_EQ((--status.end()).key(), "dischargingSignal");
    EXPECT_EQ(status["overVoltage"], 1);
    EXPECT_EQ(status["chargeMos"], 1);
    EXPECT_EQ(status["dischargingSignal"], 1);
    EXPECT_EQ(status["underVoltage"], 0);
    EXPECT_FALSE(status.contains("statusWord"));

    // With no cells, the extremes fall back to 0 but the locations still read 1, so a location
    // alone does not prove that a cell exists.
    const Json empty = TelemetryMapper::dynamicData(DynamicData(), "BleCommunication");
    EXPECT_EQ(empty["cellMinMv"], 0);
    EXPECT_EQ(empty["cellMaxMv"], 0);
    EXPECT_EQ(empty["cellMinLocation"], 1);
    EXPECT_EQ(empty["cellMaxLocation"], 1);
    EXPECT_EQ(empty["bmsTime"], "0000-01-01T00:00:00.000") << "the unset BMS clock";
}

TEST(TelemetryMapper, MapsAnOperationRecordToOneJsonText)
{
    // The fields are deliberately usable in any order: here result precedes status, yet the
    // expected text puts status first and result after parameters.
    const Json log{{"requestId", "bms-1-2"}, {"parameters", {{"serial", "X"}}}, {"result", true},
                   {"status", "failed"}, {"failure", {{"code", "serial.write"}, {"message", "no"}}}};
    const Json user{{"id", "u1"}, {"email", "a@b.c"}, {"name", "Ann"}};
    const Json t = TelemetryMapper::operation("BleCommunication", log, "17-ctrl.serialnumber", "ctrl.serialNumber", user);
    // The record is wrapped as a single key holding serialized JSON, a string rather than a nested
    // object, so readers must parse it a second time.
    ASSERT_EQ(keysOf(t), std::vector<std::string>{"operation"});
    ASSERT_TRUE(t["operation"].is_string());
    EXPECT_EQ(t["operation"].get<std::string>(),
              R"({"eventId":"17-ctrl.serialnumber","communicationType":"BleCommunication","operation":"ctrl.serialNumber",)"
              R"("requestId":"bms-1-2","status":"failed","parameters":{"serial":"X"},"result":true,)"
              R"("failure":{"code":"serial.write","message":"no"},"user":{"id":"u1","email":"a@b.c","name":"Ann"}})");

    // Only result is supplied. A missing requestId becomes an empty string, a missing status
    // becomes "unknown", and parameters and failure stay present as null, whereas an absent user
    // leaves no key at all.
    const Json bare = Json::parse(TelemetryMapper::operation("ComCommunication", Json{{"result", 3}}, "e", "op", std::nullopt)["operation"].get<std::string>());
    EXPECT_EQ(bare["requestId"], "");
    EXPECT_EQ(bare["status"], "unknown");
    EXPECT_TRUE(bare["parameters"].is_null());
    EXPECT_TRUE(bare["failure"].is_null());
    EXPECT_EQ(bare["result"], 3);
    EXPECT_FALSE(bare.contains("user"));
}

TEST(ThresholdDynamicDataChangePolicy, RecordsOnlyChangesBeyondTheThresholds)
{
    const ThresholdDynamicDataChangePolicy policy;
    // Each case is measured against this reading. A difference equal to the limit is not recorded:
    // 1200 is 200 away and is skipped, while 799 is 201 away and is recorded, so drops count like
    // rises.
    const DynamicData base = sample("S1", 1000, {3300, 3300}, {25.0, 25.0});
    struct Case {
        const char* name;
        DynamicData current;
        bool record;
    };
    // Lists of different length are compared only where both have a value: the extra 4000 cell
    // triggers nothing, nor does a missing sensor. Serials ignore outer spaces and letter case, so
    // " s1 " equals "S1".
    const std::vector<Case> cases = {
        {"same", sample("S1", 1000, {3300, 3300}, {25.0, 25.0}), false},
        {"current exactly 200", sample("S1", 1200, {3300, 3300}, {25.0, 25.0}), false},
        {"current 201", sample("S1", 799, {3300, 3300}, {25.0, 25.0}), true},
        {"cell exactly 20", sample("S1", 1000, {3320, 3280}, {25.0, 25.0}), false},
        {"cell 21", sample("S1", 1000, {3300, 3321}, {25.0, 25.0}), true},
        {"temperature exactly 1.0", sample("S1", 1000, {3300, 3300}, {26.0, 24.0}), false},
        {"temperature 1.01", sample("S1", 1000, {3300, 3300}, {25.0, 26.01}), true},
        {"one more cell only", sample("S1", 1000, {3300, 3300, 4000}, {25.0, 25.0}), false},
        {"fewer sensors only", sample("S1", 1000, {3300, 3300}, {25.0}), false},
        {"serial differs after normalising", sample(" s1 ", 1000, {3300, 3300}, {25.0, 25.0}), false},
        {"other serial", sample("S2", 1000, {3300, 3300}, {25.0, 25.0}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(policy.shouldRecord(c.current, base), c.record) << c.name;
    // Without a previous reading there is nothing to compare, so the sample is recorded.
    EXPECT_TRUE(policy.shouldRecord(base, std::nullopt));
}

TEST(DeviceRegistration, IsBuiltFromTheDeviceRecords)
{
    // The three cells give cellCount 3, independently of the "16" that the battery info supplies
    // as cellSeriesCount text.
    DynamicData d = sample(" ab12 ", 0, {1, 2, 3}, {20.0});
    d.version.hardwareVersion = " 1.0 ";
    d.version.firmwareVersion = " 2.3";
    d.version.hardwareName = "HW";
    d.version.hasGprs = true;
    BatteryInfo info;
    info.bmsModel = " zx-100 ";
    info.manufacturer = "Maker";
    info.batteryPackInfo.cellSeriesCount = "16";

    const DeviceRegistration r = DeviceRegistration::fromBmsData(info, "GcCanCommunication", d);
    EXPECT_EQ(r.serialNumber(), "AB12");
    EXPECT_EQ(r.model(), "ZX-100");
    EXPECT_EQ(r.hardwareVersion(), "1.0");
    EXPECT_EQ(r.firmwareVersion(), "2.3");
    // The hardware version is not part of the identity key.
    EXPECT_EQ(r.identityKey(), "AB12|ZX-100|2.3");
    EXPECT_TRUE(r.isComplete());
    EXPECT_EQ(keysOf(r.toJson()),
              (std::vector<std::string>{"serialNumber", "model", "hardwareVersion", "firmwareVersion", "deviceInfo"}));
    const Json& info24 = r.deviceInfo();
    EXPECT_EQ(info24.size(), 24u);
    EXPECT_EQ(info24.begin().key(), "communication");
    EXPECT_EQ((--info24.end()).key(), "firstUseDate");
    EXPECT_EQ(info24["communication"], "GcCanCommunication");
    EXPECT_EQ(info24["cellCount"], 3);
    EXPECT_EQ(info24["temperatureSensorCount"], 1);
    EXPECT_EQ(info24["hasGprs"], true);
    EXPECT_EQ(info24["batteryManufacturer"], "Maker");
    EXPECT_EQ(info24["cellSeriesCount"], "16");
    EXPECT_EQ(info24["firstUseDate"], "-");

    // Blanks trim to nothing, and an empty firmware version makes the registration incomplete.
    d.version.firmwareVersion = "  ";
    EXPECT_FALSE(DeviceRegistration::fromBmsData(info, "GcCanCommunication", d).isComplete());
}

TEST(DeviceRegistration, ComparesSnapshotsDeeply)
{
    const DeviceRegistration a("S", "M", "H", "F", Json::parse(R"({"a":12,"b":{"x":[1,2.5],"y":true}})"));
    // Object key order and 12 versus 12.0 do not matter. Array order does, and so does an extra
    // key, even one holding null.
    EXPECT_TRUE(a.hasSameSnapshot(DeviceRegistration("S", "M", "H", "F", Json::parse(R"({"b":{"y":true,"x":[1.0,2.5]},"a":12.0})"))));
    for (const char* other : {R"({"a":12})", R"({"a":13,"b":{"x":[1,2.5],"y":true}})",
                              R"({"a":12,"b":{"x":[2.5,1],"y":true}})", R"({"a":12,"b":{"x":[1,2.5],"y":true},"c":null})"})
        EXPECT_FALSE(a.hasSameSnapshot(DeviceRegistration("S", "M", "H", "F", Json::parse(other)))) << other;
    // A changed hardware version alters the snapshot even with identical device info.
    EXPECT_FALSE(a.hasSameSnapshot(DeviceRegistration("S", "M", "H2", "F", a.deviceInfo())));
}
