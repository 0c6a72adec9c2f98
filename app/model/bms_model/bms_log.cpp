/*
 * Turns raw log records into text that is ready to show. fromPayload reads the bytes, maps the
 * event code to a LogEvent and lets two lookup tables decide how the value and the location byte
 * are worded. Both texts are therefore fixed at decoding and do not follow a later change of
 * language; the display name of the event is looked up when asked for. An event without a table
 * entry gets "unknown" as its value and the bare number as its location.
 */
#include "model/bms_model/bms_log.h"

#include <functional>
#include <unordered_map>

#include "generated/app_localizations.h"
#include "model/bms_model/protocol/reply_reader.h"
#include "model/bms_model/record_text.h"

namespace {
using ValueFormat = std::function<QString(std::uint16_t)>;

QString number(qint64 value)
{
    return QString::number(value);
}

// v is in 0.1 K.
QString temperatureText(std::uint16_t v)
{
    // The subtraction is done in int, so a reading below 2731 turns negative instead of wrapping:
    // 2981 gives 250 / 10.0 = 25.0, and 2631 gives -100 / 10.0, ten degrees below zero.
    return shortestRealText((int(v) - 2731) / 10.0) + QStringLiteral("℃");
}

// The value is compared as a whole, not bit by bit: 3 gives "unknown 3", not charge and discharge
// together.
QString mosKindText(std::uint16_t v)
{
    switch (v) {
    case 1:
        return QStringLiteral("charge");
    case 2:
        return QStringLiteral("discharge");
    case 4:
        return QStringLiteral("precharge");
    case 8:
        return QStringLiteral("predischarge");
    default:
        return QStringLiteral("unknown ") + number(v);
    }
}

QString protectionCauseText(std::uint16_t v)
{
    switch (v) {
    case 1:
        return QStringLiteral("Over voltage");
    case 2:
        return QStringLiteral("Over temperature");
    case 3:
        return QStringLiteral("MOS failure");
    case 4:
        return QStringLiteral("Over current");
    case 5:
        return QStringLiteral("AFE failure");
    case 6:
        return QStringLiteral("Voltage acquisition failure");
    case 7:
        return QStringLiteral("Temperature acquisition failure");
    default:
        return QStringLiteral("unknown ") + number(v);
    }
}

ValueFormat withUnit(qint64 factor, const char* unit)
{
    // With factor 10 and "mV", a raw 330 becomes "3300mV". The lambda keeps the pointer and not
    // the text, so unit must outlive the table, as a string literal does.
    return [factor, unit](std::uint16_t v) { return number(qint64(v) * factor) + QString::fromUtf8(unit); };
}

// For events whose value bytes carry nothing to show: the argument is ignored and the text is the
// same for every record.
ValueFormat fixed(const char* text)
{
    return [text](std::uint16_t) { return QString::fromUtf8(text); };
}

// Built once at first use, then shared read-only. unknown has no entry.
const std::unordered_map<LogEvent, ValueFormat>& valueFormats()
{
    // An event that is added to LogEvent but not here still decodes, with "unknown" as its value
    // text.
    static const std::unordered_map<LogEvent, ValueFormat> formats{
        {LogEvent::overVoltage, withUnit(1, "mV")},
        {LogEvent::underVoltage, withUnit(1, "mV")},
        {LogEvent::chargeOverCurrent, withUnit(10, "mA")},
        {LogEvent::dischargeOverCurrent, withUnit(10, "mA")},
        {LogEvent::dischargeOverload, fixed("NULL")},
        {LogEvent::chargeShort, fixed("NULL")},
        {LogEvent::dischargeShort, fixed("NULL")},
        {LogEvent::chargeHighTemperature, temperatureText},
        {LogEvent::dischargeHighTemperature, temperatureText},
        {LogEvent::chargeLowTemperature, temperatureText},
        {LogEvent::chargeEffective, withUnit(10, "mAh")},
        {LogEvent::dischargeEffective, withUnit(10, "mAh")},
        {LogEvent::spiAbnormal, fixed("NULL")},
        {LogEvent::resetAbnormal, withUnit(1, "")},
        {LogEvent::dischargeLowTemperature, temperatureText},
        {LogEvent::mosHighTemperature, temperatureText},
        {LogEvent::totalOverVoltage, withUnit(10, "mV")},
        {LogEvent::totalUnderVoltage, withUnit(10, "mV")},
        {LogEvent::insulationImpedanceLow, withUnit(1, "kΩ")},
        {LogEvent::mosDamage, mosKindText},
        {LogEvent::permanentProtection, protectionCauseText},
        {LogEvent::packOpenCircuit, fixed("NULL")},
        {LogEvent::fullChargeCapacityUpdate, withUnit(1, "%")},
        {LogEvent::shakeWakeUp, withUnit(1, "times")},
        {LogEvent::humidityAlert, [](std::uint16_t v) { return shortestRealText(v / 10.0) + QStringLiteral(" %"); }},
        {LogEvent::dropAlert, withUnit(1, "times")},
        {LogEvent::thermalRunaway, temperatureText},
    };
    return formats;
}

// Events whose location byte carries a unit; every other event shows the plain number.
const std::unordered_map<LogEvent, const char*>& locationUnits()
{
    static const std::unordered_map<LogEvent, const char*> units{
        {LogEvent::shakeWakeUp, "G"},
        {LogEvent::humidityAlert, "times"},
        {LogEvent::dropAlert, "G"},
    };
    return units;
}
}  // namespace

QDateTime BmsLog::rolledOverTime(int year, int month, int day, int hour)
{
    // Months first (from January of the year), then days from the first of that month,
    // then whole days out of the hours: wall-clock arithmetic, so a daylight-saving change
    // does not shift the hour.
    const QDate monthStart = QDate(year, 1, 1).addMonths(month - 1);
    // % keeps the sign of the hour, so 24 is added and the remainder taken again to land in 0..23.
    // Hour 25 gives 1 and one extra day; hour -1 gives 23 and minus one day.
    const int hourOfDay = ((hour % 24) + 24) % 24;
    const int extraDays = (hour - hourOfDay) / 24;
    // Day 1 adds nothing and day 0 steps back one day. 31 February 2023 is 1 February plus 30
    // days, 3 March.
    const QDate date = monthStart.addDays(qint64(day) - 1 + extraDays);
    // The BMS clock keeps no zone and no daylight saving: its fields are kept as they are.
    // Read as local time, the spring-forward hour would not exist and the record lose its
    // time; UTC has no such gap, so it carries the wall-clock fields unchanged.
    return QDateTime(date, QTime(hourOfDay, 0), Qt::UTC);
}

BmsLog BmsLog::fromPayload(const Bytes& payload)
{
    const ReplyReader reader(payload, "log reply");
    // The code is read first because the value and the location can't be worded without it. Bytes
    // 24, 5, 6, 7 at offsets 0 to 3 give 2024-05-06 07:00.
    const int code = reader.u8(4);
    BmsLog log;
    log.time = rolledOverTime(2000 + reader.u8(0), reader.u8(1), reader.u8(2), reader.u8(3));
    log.event = intToLogEvent(code);
    log.value = intToValue(code, reader.u16be(6));
    log.location = intToLocation(code, reader.u8(5));
    log.status = TransferStatus::error;
    log.isOver = false;
    return log;
}

BmsLog BmsLog::endOfLog()
{
    BmsLog log;
    // The time is a constant, so two end markers compare equal; isOver is what tells them from a
    // decoded record.
    log.time = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    log.event = LogEvent::unknown;
    log.value = QStringLiteral("unknown");
    log.location = QStringLiteral("0");
    log.status = TransferStatus::error;
    log.isOver = true;
    return log;
}

QString BmsLog::intToValue(int code, std::uint16_t value)
{
    const auto& formats = valueFormats();
    const auto it = formats.find(intToLogEvent(code));
    if (it == formats.end())
        return QStringLiteral("unknown");
    return it->second(value);
}

QString BmsLog::intToLocation(int code, std::uint8_t location)
{
    const auto& units = locationUnits();
    const auto it = units.find(intToLogEvent(code));
    if (it == units.end())
        return number(location);
    return number(location) + QString::fromUtf8(it->second);
}

QString BmsLog::logEventToString(LogEvent event, const AppLocalizations& localizations)
{
    return logEventDisplayName(event, localizations);
}

QString BmsLog::logEventToString(LogEvent event)
{
    return logEventDisplayName(event, AppLocalizations::current());
}

// Leaves out status and isOver. The value and location go out as display text with their units,
// "3300mV" and not 3300, while the event is written through logEventName, which takes no
// localizations.
Json BmsLog::toJson() const
{
    return Json{{"time", toStd(time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")))},
                {"event", toStd(logEventName(event))},
                {"value", toStd(value)},
                {"location", toStd(location)}};
}
