/*
 * Checks how a raw record of the BMS event log becomes a BmsLog with event, time, value text,
 * location text and JSON. kTable drives the LogEvent conversions in both directions, and tables of
 * raw numbers feed the value, location and date helpers. The later tests pass whole payloads to
 * fromPayload, where those results appear together. Times are held as UTC although they carry the
 * clock fields of the BMS, so the local time zone must not shift them. The active language is
 * shared state, which a guard resets after the test that switches it.
 */
#include <gtest/gtest.h>

#include "generated/app_localizations.h"
#include "model/bms_model/bms_log.h"
#include "model/bms_model/protocol/reply_reader.h"
#include "support/scoped_time_zone.h"

namespace {
struct EventRow {
    LogEvent event;
    int code;  // -1: none
    const char* name;
    const char* english;
    const char* chinese;
};

// The event table of the log: order, codes, names and the two display names.
const EventRow kTable[] = {
    {LogEvent::unknown, -1, "unknown", "Unknown", "未知"},
    {LogEvent::overVoltage, 17, "overVoltage", "Over Voltage", "过压"},
    {LogEvent::underVoltage, 18, "underVoltage", "Under Voltage", "欠压"},
    {LogEvent::chargeOverCurrent, 19, "chargeOverCurrent", "Charge Over Current", "充电过流"},
    {LogEvent::dischargeOverCurrent, 20, "dischargeOverCurrent", "Discharge Over Current", "放电过流"},
    {LogEvent::dischargeOverload, 21, "dischargeOverload", "Discharge Overload", "放电过载"},
    {LogEvent::chargeShort, 22, "chargeShort", "Charge Short", "充电短路"},
    {LogEvent::dischargeShort, 23, "dischargeShort", "Discharge Short", "放电短路"},
    {LogEvent::chargeHighTemperature, 24, "chargeHighTemperature", "Charge High Temperature", "充电高温"},
    {LogEvent::dischargeHighTemperature, 25, "dischargeHighTemperature", "Discharge High Temperature", "放电高温"},
    {LogEvent::chargeLowTemperature, 30, "chargeLowTemperature", "Charge Low Temperature", "充电低温"},
    {LogEvent::chargeEffective, 26, "chargeEffective", "Charge Effective", "充电有效"},
    {LogEvent::dischargeEffective, 27, "dischargeEffective", "Discharge Effective", "放电有效"},
    {LogEvent::spiAbnormal, 28, "spiAbnormal", "SPI Abnormal", "SPI异常"},
    {LogEvent::resetAbnormal, 29, "resetAbnormal", "Reset Abnormal", "复位异常"},
    {LogEvent::dischargeLowTemperature, 31, "dischargeLowTemperature", "Discharge Low Temperature", "放电低温"},
    {LogEvent::mosHighTemperature, 32, "mosHighTemperature", "MOS High Temperature", "MOS高温"},
    {LogEvent::totalOverVoltage, 33, "totalOverVoltage", "Total Over Voltage", "总电压过压"},
    {LogEvent::totalUnderVoltage, 34, "totalUnderVoltage", "Total Under Voltage", "总电压欠压"},
    {LogEvent::insulationImpedanceLow, 35, "insulationImpedanceLow", "Insulation Impedance Low", "绝缘电阻低"},
    {LogEvent::mosDamage, 36, "mosDamage", "MOS Damage", "MOS损坏"},
    {LogEvent::permanentProtection, 37, "permanentProtection", "Permanent Protection", "永久保护"},
    {LogEvent::packOpenCircuit, 38, "packOpenCircuit", "Pack Open Circuit", "PACK线断路"},
    {LogEvent::fullChargeCapacityUpdate, 39, "fullChargeCapacityUpdate", "Full Charge Capacity Update", "满充容量更新"},
    {LogEvent::shakeWakeUp, 51, "shakeWakeUp", "Shake Wake Up", "震动唤醒"},
    {LogEvent::humidityAlert, 52, "humidityAlert", "Humidity Alert", "湿度报警"},
    {LogEvent::dropAlert, 53, "dropAlert", "Drop Alert", "跌落报警"},
    {LogEvent::thermalRunaway, 54, "thermalRunaway", "Thermal Runaway", "热失控"},
};

// Restores the active language after a test that switches it.
struct ActiveLanguageGuard {
    // Goes back to the system language, not to the one that was active before, so no test can rely
    // on a language set earlier.
    ~ActiveLanguageGuard() { AppLocalizations::followSystemLanguage(); }
};
}  // namespace

TEST(LogEvent, TableOfCodesNamesAndDisplayNames)
{
    // An event added to the enum without a row stops the test here, before the loop could pass on
    // an incomplete table.
    ASSERT_EQ(std::size(kTable), std::size_t(kLogEventCount));
    const AppLocalizations english;
    const AppLocalizationsZh chinese;
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        const EventRow& row = kTable[i];
        SCOPED_TRACE(row.name);
        // The position in the table must equal the enum value. It does not follow the code:
        // chargeLowTemperature has code 30 but stands at position 10, between codes 25 and 26.
        EXPECT_EQ(static_cast<std::size_t>(row.event), i) << "declaration order";
        // Events with a code must convert both ways. The unknown row has none, so -1 is not passed
        // to intToLogEvent.
        if (row.code >= 0) {
            EXPECT_EQ(intToLogEvent(row.code), row.event);
            EXPECT_EQ(logEventCode(row.event), row.code);
        } else {
            EXPECT_EQ(logEventCode(row.event), std::nullopt);
        }
        EXPECT_EQ(logEventName(row.event), QString(row.name));
        EXPECT_EQ(logEventText(row.event), QString("LogEvent.") + row.name);
        EXPECT_EQ(BmsLog::logEventToString(row.event, english), QString::fromUtf8(row.english));
        EXPECT_EQ(BmsLog::logEventToString(row.event, chinese), QString::fromUtf8(row.chinese));
    }
    // Codes next to the used ranges: 16 is just below 17, 40 and 50 bound the gap between 39 and
    // 51, and 55 follows 54. 0 and 255 are the ends of a byte.
    for (int code : {0, 16, 40, 50, 55, 255})
        EXPECT_EQ(intToLogEvent(code), LogEvent::unknown) << code;
}

TEST(LogEvent, DisplayNameFollowsActiveLanguage)
{
    ActiveLanguageGuard guard;
    AppLocalizations::setActiveLanguage("zh");
    EXPECT_EQ(BmsLog::logEventToString(LogEvent::thermalRunaway), QString("热失控"));
    AppLocalizations::setActiveLanguage("en");
    EXPECT_EQ(BmsLog::logEventToString(LogEvent::thermalRunaway), QString("Thermal Runaway"));
}

TEST(BmsLog, ValueAndLocationTexts)
{
    struct Case {
        int code;
        std::uint16_t value;
        std::uint8_t location;
        const char* valueText;
        const char* locationText;
    };
    // Temperatures are tenths of a kelvin with 2731 as zero: 2981 - 2731 = 250 gives 25.0℃. Codes
    // 19, 20, 26, 27, 33 and 34 count in steps of ten, so 65535 becomes 655350mA, which no longer
    // fits 16 bits. For code 36 the values 1, 2, 4 and 8 have names, but the sum 3 reads unknown 3
    // and is not split. The location is a plain number except for codes 51 to 53, which add a
    // unit.
    const Case cases[] = {
        {17, 3650, 4, "3650mV", "4"},
        {18, 2500, 0, "2500mV", "0"},
        {19, 1234, 1, "12340mA", "1"},
        {20, 65535, 1, "655350mA", "1"},
        {21, 77, 2, "NULL", "2"},
        {22, 0, 2, "NULL", "2"},
        {23, 0, 2, "NULL", "2"},
        {24, 2981, 1, "25.0℃", "1"},
        {24, 2631, 1, "-10.0℃", "1"},
        {25, 2732, 1, "0.1℃", "1"},
        {30, 2731, 1, "0.0℃", "1"},
        {31, 0, 1, "-273.1℃", "1"},
        {32, 3236, 1, "50.5℃", "1"},
        {54, 65535, 1, "6280.4℃", "1"},
        {26, 500, 1, "5000mAh", "1"},
        {27, 1, 1, "10mAh", "1"},
        {28, 9, 1, "NULL", "1"},
        {29, 42, 1, "42", "1"},
        {33, 5000, 1, "50000mV", "1"},
        {34, 4000, 1, "40000mV", "1"},
        {35, 120, 1, "120kΩ", "1"},
        {36, 1, 1, "charge", "1"},
        {36, 2, 1, "discharge", "1"},
        {36, 4, 1, "precharge", "1"},
        {36, 8, 1, "predischarge", "1"},
        {36, 3, 1, "unknown 3", "1"},
        {37, 1, 1, "Over voltage", "1"},
        {37, 2, 1, "Over temperature", "1"},
        {37, 3, 1, "MOS failure", "1"},
        {37, 4, 1, "Over current", "1"},
        {37, 5, 1, "AFE failure", "1"},
        {37, 6, 1, "Voltage acquisition failure", "1"},
        {37, 7, 1, "Temperature acquisition failure", "1"},
        {37, 0, 1, "unknown 0", "1"},
        {38, 1, 1, "NULL", "1"},
        {39, 98, 1, "98%", "1"},
        {51, 6, 3, "6times", "3G"},
        {52, 455, 3, "45.5 %", "3times"},
        {52, 450, 3, "45.0 %", "3times"},
        {53, 2, 16, "2times", "16G"},
        {40, 1234, 200, "unknown", "200"},
        {0, 1, 7, "unknown", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value);
        // Both helpers need the code, since the same raw number reads differently: 1 is charge
        // under code 36 and Over voltage under 37.
        EXPECT_EQ(BmsLog::intToValue(c.code, c.value), QString::fromUtf8(c.valueText));
        EXPECT_EQ(BmsLog::intToLocation(c.code, c.location), QString::fromUtf8(c.locationText));
    }
}

TEST(BmsLog, DateRollOver)
{
    struct Case {
        int year, month, day, hour;
        QDate date;
        int expectedHour;
    };
    // In the last row month 255 is 254 months after January 2000, so 1 March 2021. Day 255 adds
    // 254 days and hour 255 adds 10 days and 15 hours, which ends at 20 November 2021, 15:00.
    // Months go first, because their lengths decide where the days land.
    const Case cases[] = {
        {2024, 5, 6, 7, QDate(2024, 5, 6), 7},
        {2023, 13, 1, 0, QDate(2024, 1, 1), 0},     // month 13: January of the next year
        {2024, 3, 0, 5, QDate(2024, 2, 29), 5},     // day 0: last day of the month before (leap year)
        {2023, 3, 0, 5, QDate(2023, 2, 28), 5},
        {2024, 1, 0, 0, QDate(2023, 12, 31), 0},
        {2024, 0, 1, 0, QDate(2023, 12, 1), 0},     // month 0: December of the year before
        {2023, 2, 30, 1, QDate(2023, 3, 2), 1},     // day past the month's end
        {2024, 12, 31, 24, QDate(2025, 1, 1), 0},   // hour 24: the next day
        {2000, 255, 255, 255, QDate(2000, 1, 1).addMonths(254).addDays(254 + 10), 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour);
        const QDateTime time = BmsLog::rolledOverTime(c.year, c.month, c.day, c.hour);
        EXPECT_EQ(time.date(), c.date);
        EXPECT_EQ(time.time(), QTime(c.expectedHour, 0));
        EXPECT_EQ(time.timeSpec(), Qt::UTC) << "wall-clock fields, no zone";
    }
}

// The eight bytes are the year since 2000, month, day, hour, event code, location, and the value
// with its high byte first: 0x0B * 256 + 0xA5 = 2981.
TEST(BmsLog, FromPayloadAndJson)
{
    // 2024-05-06 07h, code 24 (charge high temperature), location 3, value 2981 (0x0BA5)
    const BmsLog log = BmsLog::fromPayload({24, 5, 6, 7, 24, 3, 0x0B, 0xA5});
    EXPECT_EQ(log.time, QDateTime(QDate(2024, 5, 6), QTime(7, 0), Qt::UTC));
    EXPECT_EQ(log.event, LogEvent::chargeHighTemperature);
    EXPECT_EQ(log.value, QString("25.0℃"));
    EXPECT_EQ(log.location, QString("3"));
    EXPECT_EQ(log.status, TransferStatus::error);
    EXPECT_FALSE(log.isOver);
    // The JSON time has no zone suffix, even though the time is UTC, and status and isOver are
    // left out. The whole dump is compared, so the order of the keys counts too.
    EXPECT_EQ(log.toJson().dump(),
              R"({"time":"2024-05-06T07:00:00.000","event":"chargeHighTemperature","value":"25.0℃","location":"3"})");

    const BmsLog rolled = BmsLog::fromPayload({23, 13, 0, 24, 40, 9, 0x12, 0x34});
    EXPECT_EQ(rolled.time.date(), QDate(2024, 1, 1)) << "day 0 of January 2024 is 31 December 2023; hour 24 the next day";
    // Code 40 is in no row of the table, so the value bytes 0x1234 give way to the text unknown,
    // while the location byte is still shown.
    EXPECT_EQ(rolled.event, LogEvent::unknown);
    EXPECT_EQ(rolled.value, QString("unknown"));
    EXPECT_EQ(rolled.location, QString("9"));

    // Seven bytes lack the low byte of the value, and the record is refused instead of being
    // filled up.
    EXPECT_THROW(BmsLog::fromPayload({24, 5, 6, 7, 24, 3, 0x0B}), ShortReplyError);
}

TEST(BmsLog, RecordsAroundADaylightSavingChangeKeepTheBmsClockFields)
{
    const ScopedTimeZone berlin("Europe/Berlin");
    ASSERT_FALSE(QDateTime(QDate(2024, 3, 31), QTime(2, 0), Qt::LocalTime).isValid())
        << "the zone must have its spring-forward gap for this test to mean anything";
    struct Case {
        Bytes payload;
        const char* time;
    };
    // 0x18, 0x03, 0x1F, 0x02 is 2024-03-31 at 02h. In the second row, hour 26 of 30 March passes
    // midnight and lands on the same hour. The remaining bytes are code 17, location 1 and the
    // value 0x0CE4 = 3300.
    const Case cases[] = {
        {{0x18, 0x03, 0x1F, 0x02, 0x11, 0x01, 0x0C, 0xE4}, "2024-03-31T02:00:00.000"}, // the hour that is skipped locally
        {{0x18, 0x03, 0x1E, 26, 0x11, 0x01, 0x0C, 0xE4}, "2024-03-31T02:00:00.000"},   // reached through the hour roll-over
        {{0x18, 0x0A, 0x1B, 0x02, 0x11, 0x01, 0x0C, 0xE4}, "2024-10-27T02:00:00.000"}, // the hour that repeats locally
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const BmsLog log = BmsLog::fromPayload(c.payload);
        EXPECT_TRUE(log.time.isValid());
        EXPECT_EQ(log.toJson()["time"], c.time);
    }
    // Around the autumn change, the hours stay in their order, one hour apart.
    const BmsLog one = BmsLog::fromPayload({0x18, 0x0A, 0x1B, 0x01, 0x11, 0x01, 0x0C, 0xE4});
    const BmsLog two = BmsLog::fromPayload({0x18, 0x0A, 0x1B, 0x02, 0x11, 0x01, 0x0C, 0xE4});
    const BmsLog three = BmsLog::fromPayload({0x18, 0x0A, 0x1B, 0x03, 0x11, 0x01, 0x0C, 0xE4});
    // In Berlin local time one of these two steps would span the repeated hour and last 7200
    // seconds.
    EXPECT_EQ(one.time.secsTo(two.time), 3600);
    EXPECT_EQ(two.time.secsTo(three.time), 3600);
}

TEST(BmsLog, EndOfLogMarker)
{
    const BmsLog end = BmsLog::endOfLog();
    EXPECT_TRUE(end.isOver);
    EXPECT_EQ(end.event, LogEvent::unknown);
    EXPECT_EQ(end.status, TransferStatus::error);
    EXPECT_EQ(end.time, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(end.toJson().dump(),
              R"({"time":"1970-01-01T00:00:00.000","event":"unknown","value":"unknown","location":"0"})");
    // This payload is 2000-01-01 00h with code 0. It also reads unknown with location 0, but its
    // year is not 1970, so comparison keeps it apart from the marker.
    EXPECT_NE(end, BmsLog::fromPayload({0, 1, 1, 0, 0, 0, 0, 0}));
}
