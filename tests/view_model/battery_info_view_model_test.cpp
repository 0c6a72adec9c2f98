// The battery information rows from live data and battery information as the device
// model broadcasts them.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "generated/app_localizations.h"
#include "view_model/battery_info_view_model.h"
#include "support/qstring_printer.h"

namespace {
// Checks how samples and battery information become labelled rows in three sections. The tests
// call the model's listening methods directly and use held for what it gets when it asks for the
// current battery information. Rows exist only after init() has supplied a language catalogue;
// later samples, battery information or another catalogue change them. The builders here supply
// full inputs, and two helpers flatten one section into a list, so rows are compared by position.
DynamicData sample(const QString& serial = QStringLiteral("ZWB-1234"))
{
    DynamicData d;
    d.serial = serial;
    d.version.hardwareName = QStringLiteral("ZW16S");
    d.version.hardwareVersion = QStringLiteral("1.2");
    d.version.softwareName = QStringLiteral("ZW-BMS");
    d.version.firmwareVersion = QStringLiteral("3.5");
    BaseInfo& b = d.baseInfo;
    // The reported 97 differs from what the capacities give, 100000 / 105000 or about 95.2
    // percent, so a row with 97% proves that the reported figure wins.
    b.sohPercent = 97;
    b.fullChargeCapacityMah = 100000;
    b.designCapacityMah = 105000;
    b.cycleCount = 132;
    b.maxUnchargedTimeHours = 48;
    b.totalDischargeEnergyWh = 681000;
    b.totalDischargeCapacityMah = 12800000;
    b.deepDischargeCount = 3;
    b.extremeHighTemperatureMinutes = 12;
    // A counter that is reported as zero must show as 0, not as the dash of an absent one.
    b.extremeLowTemperatureMinutes = 0;
    b.extremeHighChargeTemperatureMinutes = 4;
    b.extremeLowChargeTemperatureMinutes = 1;
    b.batteryResistanceMilliohm = 18;
    // The row shows the plain 5, not 0.05.
    b.selfDischargeRateHundredthPercentPerDay = 5;
    return d;
}

// Besides the empty lot number, most pack fields are left as constructed; the tests expect a dash
// for both kinds.
BatteryInfo info()
{
    BatteryInfo i;
    i.bmsModel = QStringLiteral("ZW-BMS-16S");
    i.manufacturer = QStringLiteral("Quorvane Energy");
    i.batteryModel = QStringLiteral("QV-48V100AH");
    i.productionTime = QStringLiteral("20240315");
    i.productionLotNumber = QString(); // stored empty
    i.batterySerial = QStringLiteral("QV48100-0001234");
    i.batteryPackInfo.designVoltage = QStringLiteral("51200mV");
    i.batteryPackInfo.cellSeriesCount = QStringLiteral("16");
    return i;
}

// Rows come in display order. A section that has not been built gives an empty list, so a test may
// index the result only after init().
QStringList values(const BatteryInfoViewModel& m, BatteryInfoSection section)
{
    QStringList out;
    for (const BatteryInfoSectionModel& s : m.sections())
        if (s.section == section)
            for (const BatteryInfoModel& row : s.rows)
                out << row.value;
    return out;
}

QStringList labels(const BatteryInfoViewModel& m, BatteryInfoSection section)
{
    QStringList out;
    for (const BatteryInfoSectionModel& s : m.sections())
        if (s.section == section)
            for (const BatteryInfoModel& row : s.rows)
                out << row.label;
    return out;
}

class BatteryInfoViewModelTest : public ::testing::Test {
protected:
    // Declared before the model, whose callback reads it. An empty value stands for a device model
    // that has no battery information yet.
    std::optional<BatteryInfo> held; // what the device model holds
    // Both stream sources are left empty, so samples and battery information reach this model only
    // through the direct calls in the tests.
    BatteryInfoViewModel model{{.dynamicData = {}, .batteryInfo = {}, .currentBatteryInfo = [this] { return held; }}};
    AppLocalizationsEn en;
    AppLocalizationsZh zh;
};
} // namespace

TEST_F(BatteryInfoViewModelTest, BeforeTheFirstSampleEveryRowIsADash)
{
    QSignalSpy changed(&model, &BatteryInfoViewModel::changed);
    model.dynamicDataOnListen(sample());
    EXPECT_TRUE(model.sections().isEmpty()) << "nothing is built before a catalogue";
    EXPECT_EQ(changed.count(), 0);

    // This model has no way to ask for battery information at all, and init() must still build its
    // rows.
    BatteryInfoViewModel fresh({.dynamicData = {}, .batteryInfo = {}, .currentBatteryInfo = {}});
    fresh.init(en);
    ASSERT_EQ(fresh.sections().size(), 3);
    // The sections are checked at full length, 8 + 12 + 11 = 31 rows, so none may be left out for
    // want of data.
    const std::pair<BatteryInfoSection, int> counts[] = {{BatteryInfoSection::deviceAndIdentity, 8},
                                                         {BatteryInfoSection::usageAndHealth, 12},
                                                         {BatteryInfoSection::packSpecifications, 11}};
    for (auto [section, count] : counts)
        EXPECT_EQ(values(fresh, section), QStringList(count, QStringLiteral("-")));
    EXPECT_EQ(labels(fresh, BatteryInfoSection::usageAndHealth).first(), "SOH");
    fresh.init(en);
    QSignalSpy again(&fresh, &BatteryInfoViewModel::changed);
    fresh.init(en);
    EXPECT_EQ(again.count(), 0) << "the same catalogue changes nothing";
}

TEST_F(BatteryInfoViewModelTest, RowsShowTheDevicesIdentityVersionsCountersAndPackData)
{
    // No battery information is pushed in this test, so the rows that show it prove that the model
    // fetched it through its callback.
    held = info();
    model.init(en);
    model.dynamicDataOnListen(sample());
    // Name and version are joined with a V, as in ZW16S and 1.2 giving "ZW16S V1.2". The empty lot
    // number keeps its place as a dash, so the rows after it do not move up.
    EXPECT_EQ(values(model, BatteryInfoSection::deviceAndIdentity),
              (QStringList{"ZW16S V1.2", "ZW-BMS V3.5", "ZW-BMS-16S", "Quorvane Energy", "QV-48V100AH", "20240315", "-",
                           "QV48100-0001234"}));
    EXPECT_EQ(values(model, BatteryInfoSection::usageAndHealth),
              (QStringList{"97%", "132", "48", "681000", "12800000", "3", "12", "0", "4", "1", "18", "5"}));
    const QStringList pack = values(model, BatteryInfoSection::packSpecifications);
    EXPECT_EQ(pack[0], "51200mV");
    EXPECT_EQ(pack[6], "16");
    EXPECT_EQ(pack[1], "-");
}

TEST_F(BatteryInfoViewModelTest, LifetimeCountersTheBmsDoesNotReportShowADash)
{
    model.init(en);
    DynamicData d = sample();
    d.baseInfo.setOptionalBlocksAbsent();
    model.dynamicDataOnListen(d);
    const QStringList usage = values(model, BatteryInfoSection::usageAndHealth);
    // Cycle count and uncharged time, rows 1 and 2, fall to 0, while the other nine of the twelve
    // rows, 3 to 11, become dashes. Row 0 is the state of health, which has a test of its own.
    EXPECT_EQ(usage.mid(1, 2), (QStringList{"0", "0"}));
    EXPECT_EQ(usage.mid(3), QStringList(9, QStringLiteral("-")));
}

TEST_F(BatteryInfoViewModelTest, StateOfHealthRule)
{
    struct Case {
        std::int64_t soh, full, design;
        const char* shown;
    };
    // A reported value of zero or more is shown as it is, so 0 gives 0% even though the capacities
    // would give 50%. With -1 the percentage is full / design, rounded up and capped: 9901 / 10000
    // is 99.01 and gives 100%, 9900 gives 99%, and 12000 is cut to 100%. If either capacity is
    // zero, there is no ratio and a dash is shown.
    const Case cases[] = {
        {87, 1, 1000, "87%"},      {87, 0, 0, "87%"},        {-1, 9950, 10000, "100%"}, {-1, 12000, 10000, "100%"},
        {-1, 9901, 10000, "100%"}, {-1, 9900, 10000, "99%"}, {-1, 5000, 0, "-"},        {-1, 0, 10000, "-"},
        {0, 5000, 10000, "0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        DynamicData d = sample();
        d.baseInfo.sohPercent = c.soh;
        d.baseInfo.fullChargeCapacityMah = c.full;
        d.baseInfo.designCapacityMah = c.design;
        EXPECT_EQ(BatteryInfoViewModel::_formatSoh(d), QString::fromLatin1(c.shown));
    }
    // Without a sample there is nothing to work from, not even capacities.
    EXPECT_EQ(BatteryInfoViewModel::_formatSoh(std::nullopt), "-");
}

TEST_F(BatteryInfoViewModelTest, AnotherBmsShowsDashesUntilItsBatteryInformationArrives)
{
    held = info();
    model.init(en);
    model.dynamicDataOnListen(sample());
    ASSERT_EQ(values(model, BatteryInfoSection::deviceAndIdentity)[2], "ZW-BMS-16S");

    // Must be emptied before the next sample, because the changed serial makes the model drop the
    // old information and take what the callback returns.
    held.reset(); // the device model is reading the new device's information
    DynamicData next = sample(QStringLiteral("zwb-2000"));
    next.version.firmwareVersion = QStringLiteral("4.0");
    model.dynamicDataOnListen(next);
    const QStringList identity = values(model, BatteryInfoSection::deviceAndIdentity);
    EXPECT_EQ(identity[1], "ZW-BMS V4.0") << "the versions are the new device's already";
    // Rows 0 and 1 come from the sample's versions; the six after them come from the battery
    // information.
    EXPECT_EQ(identity.mid(2), QStringList(6, QStringLiteral("-")));
    EXPECT_EQ(values(model, BatteryInfoSection::packSpecifications), QStringList(11, QStringLiteral("-")));

    BatteryInfo second = info();
    second.bmsModel = QStringLiteral("SECOND");
    model.batteryInfoDataOnListen(second);
    EXPECT_EQ(values(model, BatteryInfoSection::deviceAndIdentity)[2], "SECOND");
    // The same serial in another spelling is the same device.
    model.dynamicDataOnListen(sample(QStringLiteral(" ZWB-2000 ")));
    // The callback still returns nothing, so if the spelling had counted as another device, this
    // row would be a dash.
    EXPECT_EQ(values(model, BatteryInfoSection::deviceAndIdentity)[2], "SECOND");
}

TEST_F(BatteryInfoViewModelTest, AnotherLanguageRebuildsEveryLabel)
{
    model.init(en);
    const QStringList english = labels(model, BatteryInfoSection::packSpecifications);
    EXPECT_EQ(english.first(), "Battery Group Design Voltage");
    // No sample or battery information arrives between the two catalogues: the change of language
    // alone must rebuild the rows.
    model.init(zh);
    EXPECT_EQ(labels(model, BatteryInfoSection::packSpecifications).first(), QString::fromUtf8("电池组设计电压"));
    EXPECT_EQ(labels(model, BatteryInfoSection::deviceAndIdentity).first(), QString::fromUtf8("BMS硬件版本"));
    EXPECT_EQ(labels(model, BatteryInfoSection::usageAndHealth).first(), "SOH");
    const struct {
        BatteryInfoSection section;
        const char* english;
        const char* chinese;
    } titles[] = {{BatteryInfoSection::deviceAndIdentity, "Device & Identity", "设备与身份"},
                  {BatteryInfoSection::usageAndHealth, "Usage & Health", "使用与健康"},
                  {BatteryInfoSection::packSpecifications, "Pack Specifications", "电池组规格"}};
    for (const auto& t : titles) {
        // Titles are looked up with the catalogue passed in, whatever language a model was last
        // given.
        EXPECT_EQ(BatteryInfoViewModel::sectionTitle(t.section, en), QString::fromUtf8(t.english));
        EXPECT_EQ(BatteryInfoViewModel::sectionTitle(t.section, zh), QString::fromUtf8(t.chinese));
    }
}
