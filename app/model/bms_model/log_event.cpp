/*
 * Translates log events between BMS codes, enumeration values and texts, all from one constant
 * table. Going from an event to its data is a direct index through rowOf, while going from a code
 * to its event uses a hash map built from the same rows. Whatever cannot be matched ends at the
 * unknown row, so the lookups need no error path.
 */
#include "model/bms_model/log_event.h"

#include <array>
#include <unordered_map>

#include "generated/app_localizations.h"

namespace {
// One row per event. A new event needs its enumerator, a row at the same position and a higher
// kLogEventCount: too many rows do not compile, while too few leave rows at the end with null
// names.
struct EventRow {
    LogEvent event;
    int code;  // -1: no code
    const char* name;
    const char* english;
    const char* chinese;
};

// Indexed by the enumeration value.
constexpr std::array<EventRow, kLogEventCount> kEvents{{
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
}};

// A value outside the enumeration gets the unknown row. A negative one is covered as well, since
// it becomes a very large unsigned index.
const EventRow& rowOf(LogEvent event)
{
    const auto index = static_cast<std::size_t>(event);
    return index < kEvents.size() ? kEvents[index] : kEvents[0];
}
}  // namespace

// Codes do not follow the table order (30 stands before 26) and have gaps, for example between 39
// and 51, so a code cannot serve as an index.
LogEvent intToLogEvent(int code)
{
    // Built once at first use, then shared read-only.
    static const std::unordered_map<int, LogEvent> byCode = [] {
        std::unordered_map<int, LogEvent> map;
        for (const EventRow& row : kEvents) {
            // Leaves out the unknown row, whose -1 marks the lack of a code and must not be found
            // as one.
            if (row.code >= 0)
                map.emplace(row.code, row.event);
        }
        return map;
    }();
    const auto it = byCode.find(code);
    return it == byCode.end() ? LogEvent::unknown : it->second;
}

// Not a full inverse of intToLogEvent: 17 gives overVoltage and comes back as 17, but 40 gives
// unknown and comes back as none, so a caller that needs the raw code must keep it.
std::optional<int> logEventCode(LogEvent event)
{
    const int code = rowOf(event).code;
    if (code < 0)
        return std::nullopt;
    return code;
}

// The name is independent of the display language, so changing one in the table changes the stored
// form of a log record.
QString logEventName(LogEvent event)
{
    return QString::fromLatin1(rowOf(event).name);
}

QString logEventText(LogEvent event)
{
    return QStringLiteral("LogEvent.") + logEventName(event);
}

QString logEventDisplayName(LogEvent event, const AppLocalizations& localizations)
{
    const EventRow& row = rowOf(event);
    return localizations.pick(row.english, row.chinese);
}
