#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model/bms_model/base_info.h"
#include "model/bms_model/battery_info.h"
#include "model/bms_model/bms_config_context.h"
#include "model/bms_model/bms_download_state.h"
#include "model/bms_model/bms_scan_serial.h"
#include "model/bms_model/bms_state.h"
#include "model/bms_model/config_data.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/dynamic_data.h"
#include "model/bms_model/iot_identity.h"
#include "model/bms_model/iot_status.h"
#include "model/bms_model/transfer_status.h"
#include "model/bms_model/update_step.h"
#include "model/bms_model/version_data.h"
#include "support/virtual_clock.h"

TEST(DynamicData, EmptyRecord)
{
    ScopedVirtualClock virtualTime;
    virtualTime.clock.advance(Millis(1500));
    const DynamicData data;
    EXPECT_EQ(data.serial, QString());
    EXPECT_EQ(data.baseInfo, BaseInfo());
    EXPECT_TRUE(data.cellVoltage().isEmpty());
    EXPECT_TRUE(data.temperature().isEmpty());
    EXPECT_TRUE(data.cellBalance.isEmpty());
    EXPECT_EQ(data.version, VersionData());
    EXPECT_EQ(data.time, virtualTime.clock.nowUtc()) << "stamped from the clock service";
    EXPECT_EQ(data.time.timeSpec(), Qt::UTC);
    EXPECT_FALSE(data.bmsTime.has_value()) << "the unset BMS time";
    EXPECT_EQ(data.cellVoltageMax(), 0);
    EXPECT_EQ(data.temperatureMin(), 0.0);
}

TEST(DynamicData, CellVoltageExtremesKeepFirstIndexOnTies)
{
    DynamicData data;
    data.setCellVoltage({3300, 3310, 3290, 3310, 3290});
    EXPECT_EQ(data.cellVoltage(), (QList<int>{3300, 3310, 3290, 3310, 3290}));
    EXPECT_EQ(data.cellVoltageMax(), 3310);
    EXPECT_EQ(data.cellVoltageMaxIndex(), 1);
    EXPECT_EQ(data.cellVoltageMin(), 3290);
    EXPECT_EQ(data.cellVoltageMinIndex(), 2);

    data.setCellVoltage({3200});
    EXPECT_EQ(data.cellVoltageMax(), 3200);
    EXPECT_EQ(data.cellVoltageMin(), 3200);
    EXPECT_EQ(data.cellVoltageMaxIndex(), 0);

    data.setCellVoltage({});
    EXPECT_EQ(data.cellVoltageMax(), 0);
    EXPECT_EQ(data.cellVoltageMin(), 0);
    EXPECT_EQ(data.cellVoltageMaxIndex(), 0);
    EXPECT_EQ(data.cellVoltageMinIndex(), 0) << "an empty list resets the extremes of the previous list";
}

TEST(DynamicData, TemperatureExtremesSkipNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DynamicData data;
    data.setTemperature({25.5, nan, -3.0, 40.1, nan, 40.1});
    EXPECT_EQ(data.temperatureMax(), 40.1);
    EXPECT_EQ(data.temperatureMaxIndex(), 3);
    EXPECT_EQ(data.temperatureMin(), -3.0);
    EXPECT_EQ(data.temperatureMinIndex(), 2);

    data.setTemperature({});
    EXPECT_EQ(data.temperatureMax(), 0.0);
    EXPECT_EQ(data.temperatureMin(), 0.0);
    EXPECT_EQ(data.temperatureMaxIndex(), 0);
    EXPECT_EQ(data.temperatureMinIndex(), 0);
}

// Each flag against the bit the BMS sets for it.
TEST(BmsState, StatusBitTable)
{
    struct Row {
        int bit;
        const char* name;
        int BmsState::*member;
    };
    const Row table[] = {
        {0, "overVoltage", &BmsState::overVoltage},
        {1, "underVoltage", &BmsState::underVoltage},
        {2, "dischargeOvercurrent", &BmsState::dischargeOvercurrent},
        {3, "dischargeOverload", &BmsState::dischargeOverload},
        {4, "chargeOvercurrent", &BmsState::chargeOvercurrent},
        {5, "shortCircuit", &BmsState::shortCircuit},
        {6, "permanentError", &BmsState::permanentError},
        {8, "lowTemperatureCharging", &BmsState::lowTemperatureCharging},
        {9, "highTemperatureCharging", &BmsState::highTemperatureCharging},
        {10, "lowTemperatureDischarging", &BmsState::lowTemperatureDischarging},
        {11, "highTemperatureDischarging", &BmsState::highTemperatureDischarging},
        {12, "totalVoltageTooHigh", &BmsState::totalVoltageTooHigh},
        {13, "totalVoltageTooLow", &BmsState::totalVoltageTooLow},
        {14, "largeVoltageDifference", &BmsState::largeVoltageDifference},
        {15, "lowInsulationResistance", &BmsState::lowInsulationResistance},
        {16, "mosHighTemperature", &BmsState::mosHighTemperature},
        {17, "analogFrontEndCommunicationError", &BmsState::analogFrontEndCommunicationError},
        {18, "e2promError", &BmsState::e2promError},
        {19, "rtcError", &BmsState::rtcError},
        {20, "dischargeMosDamage", &BmsState::dischargeMosDamage},
        {21, "chargeMosDamage", &BmsState::chargeMosDamage},
        {22, "prechargeMosDamage", &BmsState::prechargeMosDamage},
        {23, "reserved", &BmsState::reserved},
        {24, "dischargeMos", &BmsState::dischargeMos},
        {25, "chargeMos", &BmsState::chargeMos},
        {26, "prechargeMos", &BmsState::prechargeMos},
        {28, "vibrationStateWithin5Seconds", &BmsState::vibrationStateWithin5Seconds},
        {29, "chargingSignal", &BmsState::chargingSignal},
        {30, "dischargingSignal", &BmsState::dischargingSignal},
    };
    ASSERT_EQ(std::size(table), std::size_t(BmsState::kFlagCount));

    const auto& flags = BmsState::flags();
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(flags[i].bit, row.bit);
        EXPECT_STREQ(flags[i].name, row.name);
        EXPECT_EQ(flags[i].member, row.member);

        const BmsState only(1u << row.bit);
        EXPECT_EQ(only.statusWord, 1u << row.bit);
        for (const Row& other : table)
            EXPECT_EQ(only.*other.member, other.bit == row.bit ? 1 : 0) << other.name;

        const BmsState allButThis(~(1u << row.bit));
        for (const Row& other : table)
            EXPECT_EQ(allButThis.*other.member, other.bit == row.bit ? 0 : 1) << other.name;
    }
}

TEST(BmsState, BitsWithoutFlag)
{
    for (int bit : {7, 27, 31}) {
        const BmsState state(1u << bit);
        EXPECT_EQ(state.statusWord, 1u << bit) << "the whole word is kept";
        for (const auto& flag : BmsState::flags())
            EXPECT_EQ(state.*flag.member, 0) << "bit " << bit << " " << flag.name;
    }
    const BmsState two((1u << 0) | (1u << 30));
    EXPECT_EQ(two.overVoltage, 1);
    EXPECT_EQ(two.dischargingSignal, 1);
    EXPECT_EQ(two.flagAt(30), 1);
    EXPECT_EQ(two.flagAt(7), 0);
    EXPECT_EQ(BmsState(), BmsState(0));
}

TEST(BmsState, DeveloperText)
{
    const QString text = BmsState((1u << 2) | (1u << 30)).toString();
    EXPECT_TRUE(text.startsWith("overVoltage: 0, underVoltage: 0, dichargeOvercurrent: 1, dichargeOverload: 0, "
                                "chargeOvercurrent: 0"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("chargingSignal: 0, dischargingSignal: 1")) << text.toStdString();
    EXPECT_EQ(text.count(", ") + 1, BmsState::kFlagCount);
    EXPECT_TRUE(text.contains("reserved: 0, dischargeMos: 0"));
}

TEST(BaseInfo, EmptyAndAbsentValues)
{
    const BaseInfo empty;
    EXPECT_EQ(empty.voltageMv, 0);
    EXPECT_EQ(empty.sohPercent, 0);
    EXPECT_EQ(empty.highestTemperatureC, 0.0);
    EXPECT_EQ(empty.batteryStatus.statusWord, 0u);

    BaseInfo info;
    info.setOptionalBlocksAbsent();
    EXPECT_EQ(info.cycleCount, 0) << "block A fields read 0 when not reported";
    EXPECT_EQ(info.maxUnchargedTimeHours, 0);
    for (std::int64_t value :
         {info.resistanceBPlusOhm, info.resistanceBMinusOhm, info.sohPercent, info.totalDischargeEnergyWh,
          info.totalDischargeCapacityMah, info.deepDischargeCount, info.extremeHighTemperatureMinutes,
          info.extremeLowTemperatureMinutes, info.extremeHighChargeTemperatureMinutes,
          info.extremeLowChargeTemperatureMinutes, info.batteryResistanceMilliohm,
          info.selfDischargeRateHundredthPercentPerDay}) {
        EXPECT_EQ(value, BaseInfo::absent);
        EXPECT_FALSE(BaseInfo::isReported(value));
    }
    EXPECT_TRUE(BaseInfo::isReported(0));
    EXPECT_NE(info, empty);
}

TEST(BaseInfo, DeveloperText)
{
    BaseInfo info;
    info.setOptionalBlocksAbsent();
    info.voltageMv = 52100;
    info.currentMa = -1000;
    info.batteryStatus = BmsState(1u << 24);
    info.socPercent = 87;
    info.highestTemperatureC = 25.04;
    info.lowestTemperatureC = -3.25;
    info.mosTemperatureC = 30;
    info.selfDischargeRateHundredthPercentPerDay = 5;
    const QStringList lines = info.toString().split('\n');
    ASSERT_EQ(lines.size(), 25);
    EXPECT_EQ(lines[0], QString("电池状态:"));
    EXPECT_EQ(lines[1], QString("电压: 52100mV"));
    EXPECT_EQ(lines[2], QString("电流: -1000mA"));
    EXPECT_EQ(lines[3], "电池状态: " + BmsState(1u << 24).toString());
    EXPECT_EQ(lines[4], QString("容量百分比: 87%"));
    EXPECT_EQ(lines[8], QString("最高温度: 25.0℃"));
    EXPECT_EQ(lines[9], QString("最低温度: -3.3℃"));
    EXPECT_EQ(lines[10], QString("MOS温度: 30.0℃"));
    EXPECT_EQ(lines[11], QString("循环次数: 0次"));
    EXPECT_EQ(lines[13], QString("外壳对B+电阻: -1Ω"));
    EXPECT_EQ(lines[23], QString("电池内阻: -1mΩ"));
    EXPECT_EQ(lines[24], QString("电池自放电率: 0.05%/天"));
}

TEST(VersionData, EmptyAndDeveloperText)
{
    const VersionData empty;
    EXPECT_EQ(empty.hardwareVersion, QString());
    EXPECT_EQ(empty.memoryMap, 0);
    EXPECT_FALSE(empty.hasGps || empty.hasGprs || empty.hasBatteryInfo);

    VersionData version;
    version.hardwareVersion = "1.2";
    version.firmwareVersion = "3.10";
    version.memoryMap = 7;
    version.hasGps = true;
    version.hasBatteryInfo = true;
    version.softwareName = "APP";
    version.hardwareName = "BOARD";
    EXPECT_EQ(version.toString(),
              QString("硬件版本: BOARD V1.2, 软件版本: APP V3.10, 内存映射: 7, GPS: 是, GPRS: 否, 电池信息: 是"));
}

TEST(BatteryInfo, EmptyTextsAndUnreadPackData)
{
    const BatteryInfo info;
    EXPECT_EQ(info.bmsModel, QString(""));
    EXPECT_EQ(info.batterySerial, QString(""));
    const BatteryPackInfo& pack = info.batteryPackInfo;
    for (const QString& text :
         {pack.designVoltage, pack.designMaxVoltage, pack.designMinVoltage, pack.designDischargeCurrent,
          pack.designChargeCurrent, pack.cellModel, pack.cellSeriesCount, pack.cellParallelCount,
          pack.estimatedCycleCount, pack.cellExpectedLifespan, pack.firstUseDate})
        EXPECT_EQ(text, QString("-"));
    BatteryInfo other = info;
    other.batteryPackInfo.cellModel = "LFP280";
    EXPECT_NE(other, info);
}

TEST(IotRecords, JsonFormsAndRoundTrips)
{
    const IotIdentity identity{"prod-1", "dev-9"};
    EXPECT_EQ(identity.toJson().dump(), R"({"product":"prod-1","deviceId":"dev-9"})");
    EXPECT_EQ(IotIdentity::fromJson(identity.toJson()), identity);
    EXPECT_FALSE(IotIdentity::fromJson(Json{{"product", ""}, {"deviceId", "x"}}));
    EXPECT_FALSE(IotIdentity::fromJson(Json{{"product", "p"}, {"deviceId", 5}}));
    EXPECT_FALSE(IotIdentity::fromJson(Json::array()));

    IotStatus status;
    status.rssi = 200;
    EXPECT_EQ(status.toJson().dump(), R"({"rssi":200,"state":null})");
    EXPECT_EQ(IotStatus::fromJson(status.toJson()), status);
    status.state = 3;
    EXPECT_EQ(status.toJson().dump(), R"({"rssi":200,"state":3})");
    EXPECT_EQ(IotStatus::fromJson(status.toJson()), status);
    EXPECT_EQ(IotStatus::fromJson(Json{{"rssi", 1}})->state, std::nullopt);
    EXPECT_FALSE(IotStatus::fromJson(Json{{"rssi", 256}, {"state", 1}}));
    EXPECT_FALSE(IotStatus::fromJson(Json{{"rssi", 1}, {"state", "on"}}));
    EXPECT_FALSE(IotStatus::fromJson(Json{{"state", 1}}));
}

TEST(TransferRecords, StartValuesAndTextForms)
{
    const ConfigData config;
    EXPECT_TRUE(config.data.empty());
    EXPECT_EQ(config.progress, 0.0);
    EXPECT_EQ(config.status, TransferStatus::error);
    EXPECT_TRUE(config.errorInfo.isEmpty());

    EXPECT_EQ(transferStatusText(TransferStatus::inProgress), QString("TransferStatus.inProgress"));
    EXPECT_EQ(transferStatusText(TransferStatus::success), QString("TransferStatus.success"));
    EXPECT_EQ(transferStatusText(TransferStatus::error), QString("TransferStatus.error"));

    const char* steps[] = {"wait",     "init",     "eraseBle",    "downloadBle", "checkCrcBle", "gotoBootMcu",
                           "eraseMcu", "downloadMcu", "checkMcu", "success",     "error"};
    for (int i = 0; i < int(std::size(steps)); ++i)
        EXPECT_EQ(updateStepText(UpdateStep(i)), QString("UpdateStep.") + steps[i]);
    EXPECT_EQ(BmsDownloadState().progress, 0);
}

TEST(DownloadData, FlashCheckWordsInFieldOrder)
{
    DownloadData image;
    image.hardwareVersion = 0x0102;
    image.firmwareVersion = 0x030A;
    image.startAddress = 0x08004000;
    image.dataLength = 0x1000;
    image.endAddress = image.startAddress + image.dataLength;
    image.crc32 = 0xDEADBEEF;
    const std::array<std::uint32_t, 6> expected{0x0102, 0x030A, 0x08004000, 0x08005000, 0x1000, 0xDEADBEEF};
    EXPECT_EQ(image.flashCheckWords(), expected);
}

namespace {
BmsConfigContext sampleContext()
{
    BmsConfigContext context;
    context.sessionId = "4:2";
    context.model = "BMS-16S";
    context.serialNumber = "AB-1234";
    context.boardType = 7;
    context.hardwareVersion = "1.2";
    context.softwareVersion = "3.10";
    context.capturedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 500), Qt::UTC);
    return context;
}
}  // namespace

TEST(BmsConfigContext, Freshness)
{
    const BmsConfigContext context = sampleContext();
    const QDateTime at = context.capturedAt;
    EXPECT_TRUE(context.isFresh(at));
    EXPECT_TRUE(context.isFresh(at.addSecs(30)));
    EXPECT_FALSE(context.isFresh(at.addMSecs(30'001)));
    EXPECT_FALSE(context.isFresh(at.addMSecs(-1))) << "a capture time in the future is stale";
    EXPECT_TRUE(context.isFresh(at.addSecs(30).toOffsetFromUtc(8 * 3600))) << "compared in UTC";
    EXPECT_FALSE(context.isFresh(QDateTime()));
    BmsConfigContext uncaptured = context;
    uncaptured.capturedAt = QDateTime();
    EXPECT_FALSE(uncaptured.isFresh(at));
}

TEST(BmsConfigContext, SameDeviceAndJson)
{
    const BmsConfigContext context = sampleContext();
    BmsConfigContext other = context;
    other.softwareVersion = "3.11";
    other.hardwareVersion = "9.9";
    other.capturedAt = other.capturedAt.addSecs(100);
    EXPECT_TRUE(context.sameDevice(other));
    EXPECT_NE(context, other);
    for (auto change : {+[](BmsConfigContext& c) { c.sessionId = "5:2"; },
                        +[](BmsConfigContext& c) { c.model = "OTHER"; },
                        +[](BmsConfigContext& c) { c.serialNumber = "AB-1235"; },
                        +[](BmsConfigContext& c) { c.boardType = 8; }}) {
        BmsConfigContext changed = context;
        change(changed);
        EXPECT_FALSE(context.sameDevice(changed));
    }
    EXPECT_EQ(context.toJson().dump(), R"({"model":"BMS-16S","serialNumber":"AB-1234","boardType":7,)"
                                       R"("hardwareVersion":"1.2","softwareVersion":"3.10"})");
}

TEST(BmsScanSerial, ParseAndMatch)
{
    EXPECT_FALSE(BmsScanSerial::tryParse(QString()));
    EXPECT_FALSE(BmsScanSerial::tryParse(""));
    EXPECT_FALSE(BmsScanSerial::tryParse(" \t\n "));
    const auto serial = BmsScanSerial::tryParse("  AB-1234 \n");
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->value(), QString("AB-1234"));

    struct Case {
        QString name;
        QStringList prefixes;
        bool matches;
    };
    const Case cases[] = {
        {"QV_AB-1234", {"", "QV_"}, true},
        {"QV_AB-1234", {""}, false},
        {"QV_AB-1234", {}, false},
        {"QV_AB-1234", {"XX"}, false},
        {"QV_AB-9999", {"QV_"}, false},
        {"QV_ab-1234", {"QV_"}, false},
        {"qv_AB-1234", {"QV_"}, false},
        {QString(), {"QV_"}, false},
        {"QV_AB-12345", {"QV", "QV_"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serial->matchesName(c.name, c.prefixes), c.matches) << c.name.toStdString();
}
