/*
 * Builds telemetry JSON from a BMS sample or an operation log without changing the inputs or
 * keeping any state. A sample is copied field by field into a flat object, with its lists and
 * status flags gathered first and then moved in. An operation log is brought to a fixed set of
 * keys, packed as text and wrapped in an outer object. The helpers at the top decide what stands
 * in for an absent value, so a reader of the result finds the same keys whether or not the source
 * had them.
 */
#include "thingsboard/telemetry_mapper.h"

#include "model/bms_model/dynamic_data.h"

namespace {
// The BMS clock as local date and time with milliseconds and no zone; the unset clock is
// the first day of year 0.
std::string bmsTimeText(const std::optional<QDateTime>& time)
{
    // No time and an invalid time give the same text, so the key always holds a string and never
    // null.
    if (!time || !time->isValid())
        return "0000-01-01T00:00:00.000";
    return time->toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

// A log value as text: texts as they are, other values JSON-encoded, none as fallback.
std::string logText(const Json& log, const char* key, const char* fallback)
{
    // A missing key and an explicit JSON null are treated alike: both give the fallback.
    auto it = log.find(key);
    if (it == log.end() || it->is_null())
        return fallback;
    // A string is returned without quotes; dumping it would add them. A number 5 becomes the text
    // 5, and true becomes true.
    if (it->is_string())
        return it->get<std::string>();
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw and lose the whole record.
    return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keeps the value's JSON type, unlike logText, and gives null for a missing key so that the key
// still appears in the record.
Json valueOrNull(const Json& log, const char* key)
{
    auto it = log.find(key);
    return it == log.end() ? Json(nullptr) : *it;
}
} // namespace

Json TelemetryMapper::dynamicData(const DynamicData& data, const QString& communicationType)
{
    const BaseInfo& base = data.baseInfo;
    const VersionData& version = data.version;

    // Started as an explicit array so that a sample without cells gives [] and not null, which is
    // what a default Json would be. The same holds for the other lists and the status object.
    Json cells = Json::array();
    for (int v : data.cellVoltage())
        cells.push_back(v);
    Json temperatures = Json::array();
    for (double t : data.temperature())
        temperatures.push_back(t);
    Json balance = Json::array();
    for (int b : data.cellBalance)
        balance.push_back(b);
    Json status = Json::object();
    // Each flag entry carries a name and a pointer to a member, so a flag added to that table
    // shows up here without a change.
    for (const BmsState::Flag& flag : BmsState::flags())
        status[flag.name] = base.batteryStatus.*(flag.member);

    // The index values are counted from 0 and the location keys from 1: index 0 is reported as
    // location 1.
    return Json{
        {"recordType", "dynamic"},
        {"communicationType", toStd(communicationType)},
        {"voltageMv", base.voltageMv},
        {"currentMa", base.currentMa},
        {"socPercent", base.socPercent},
        {"remainingCapacityMah", base.remainingCapacityMah},
        {"fullChargeCapacityMah", base.fullChargeCapacityMah},
        {"designCapacityMah", base.designCapacityMah},
        {"highestTemperatureC", base.highestTemperatureC},
        {"lowestTemperatureC", base.lowestTemperatureC},
        {"mosTemperatureC", base.mosTemperatureC},
        {"cycleCount", base.cycleCount},
        {"maxUnchargedTimeHours", base.maxUnchargedTimeHours},
        {"resistanceBPlusOhm", base.resistanceBPlusOhm},
        {"resistanceBMinusOhm", base.resistanceBMinusOhm},
        {"sohPercent", base.sohPercent},
        {"totalDischargeEnergyWh", base.totalDischargeEnergyWh},
        {"totalDischargeCapacityMah", base.totalDischargeCapacityMah},
        {"deepDischargeCount", base.deepDischargeCount},
        {"extremeHighTemperatureMinutes", base.extremeHighTemperatureMinutes},
        {"extremeLowTemperatureMinutes", base.extremeLowTemperatureMinutes},
        {"extremeHighChargeTemperatureMinutes", base.extremeHighChargeTemperatureMinutes},
        {"extremeLowChargeTemperatureMinutes", base.extremeLowChargeTemperatureMinutes},
        {"batteryResistanceMilliohm", base.batteryResistanceMilliohm},
        {"selfDischargeRateHundredthPercentPerDay", base.selfDischargeRateHundredthPercentPerDay},
        {"cellMinMv", data.cellVoltageMin()},
        {"cellMaxMv", data.cellVoltageMax()},
        {"cellMinLocation", data.cellVoltageMinIndex() + 1},
        {"cellMaxLocation", data.cellVoltageMaxIndex() + 1},
        {"temperatureMinC", data.temperatureMin()},
        {"temperatureMaxC", data.temperatureMax()},
        {"temperatureMinLocation", data.temperatureMinIndex() + 1},
        {"temperatureMaxLocation", data.temperatureMaxIndex() + 1},
        {"cellVoltageMv", std::move(cells)},
        {"temperatureC", std::move(temperatures)},
        {"cellBalance", std::move(balance)},
        {"batteryStatus", std::move(status)},
        {"hardwareVersion", toStd(version.hardwareVersion)},
        {"firmwareVersion", toStd(version.firmwareVersion)},
        {"hardwareName", toStd(version.hardwareName)},
        {"softwareName", toStd(version.softwareName)},
        {"memoryMap", version.memoryMap},
        {"hasGps", version.hasGps},
        {"hasGprs", version.hasGprs},
        {"hasBatteryInfo", version.hasBatteryInfo},
        {"bmsTime", bmsTimeText(data.bmsTime)},
    };
}

Json TelemetryMapper::operation(const QString& communicationType, const Json& log, const QString& eventId,
                                const QString& operation, const std::optional<Json>& user)
{
    // A log that is not an object is read as an empty one, giving requestId "", status "unknown"
    // and null for parameters, result and failure. The empty object is a named local because
    // source only refers to it.
    const Json empty = Json::object();
    const Json& source = log.is_object() ? log : empty;
    Json inner{
        {"eventId", toStd(eventId)},
        {"communicationType", toStd(communicationType)},
        {"operation", toStd(operation)},
        {"requestId", logText(source, "requestId", "")},
        {"status", logText(source, "status", "unknown")},
        {"parameters", valueOrNull(source, "parameters")},
        {"result", valueOrNull(source, "result")},
        {"failure", valueOrNull(source, "failure")},
    };
    // Without a user the key is left out altogether, not set to null.
    if (user)
        inner["user"] = *user;
    // The value is JSON encoded as a string, so a reader has to parse it a second time.
    return Json{{"operation", inner.dump(-1, ' ', false, Json::error_handler_t::replace)}};
}
