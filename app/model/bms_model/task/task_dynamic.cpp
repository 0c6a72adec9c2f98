/*
 * Takes one snapshot of the BMS by seven reads in a fixed order and turns it into JSON texts. It
 * is all or nothing: the first missing answer throws with a code of its own, and the DynamicData
 * is filled only once all seven values are there. getTaskResult uses the same keys with and
 * without a result.
 */
#include "model/bms_model/task/task_dynamic.h"

#include <QStringList>

#include "model/bms_model/protocol/action/protocol_balance.h"
#include "model/bms_model/protocol/action/protocol_base_info.h"
#include "model/bms_model/protocol/action/protocol_cell_voltage.h"
#include "model/bms_model/protocol/action/protocol_serial.h"
#include "model/bms_model/protocol/action/protocol_temperature.h"
#include "model/bms_model/protocol/action/protocol_time.h"
#include "model/bms_model/protocol/action/protocol_version.h"
#include "model/bms_model/record_text.h"
#include "model/bms_model/task/task_failure.h"

namespace {
// Works on any list, with text turning one element into a string: 3301 and 3302 give "[3301,
// 3302]", and an empty list gives "[]".
template<typename List, typename Text>
QString listText(const List& values, Text text)
{
    QStringList parts;
    for (const auto& value : values)
        parts << text(value);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// QString::number is overloaded and cannot be passed to listText by name alone, so this function
// picks the int version.
QString intText(int value) { return QString::number(value); }
} // namespace

TaskDynamic::TaskDynamic(BaseCommunication& communication)
    : TaskBase(communication),
      _baseInfo(std::make_unique<ProtocolBaseInfo>(communication)),
      _cellVoltage(std::make_unique<ProtocolCellVoltage>(communication)),
      _temperature(std::make_unique<ProtocolTemperature>(communication)),
      _balance(std::make_unique<ProtocolBalance>(communication)),
      _serial(std::make_unique<ProtocolSerial>(communication)),
      _version(std::make_unique<ProtocolVersion>(communication)),
      _time(std::make_unique<ProtocolTime>(communication))
{
}

TaskDynamic::~TaskDynamic() = default;

QCoro::Task<DynamicData> TaskDynamic::run(TaskReporter<NoProgress> reporter)
{
    // requireValue unwraps the reply or throws the failure with the given code, so base and the
    // values below need no further test.
    const auto base = TaskFailure::requireValue(co_await _baseInfo->bmsCommunicationOnce(),
                                                "dynamic.baseInfo", "Failed to read base information");
    // Checked between reads, so a cancel takes effect after the exchange in progress and before
    // the next one starts.
    reporter.throwIfCancelled();
    const auto cells = TaskFailure::requireValue(co_await _cellVoltage->bmsCommunicationOnce(),
                                                 "dynamic.cellVoltage", "Failed to read cell voltage");
    reporter.throwIfCancelled();
    const auto temperatures = TaskFailure::requireValue(co_await _temperature->bmsCommunicationOnce(),
                                                        "dynamic.temperature", "Failed to read temperature");
    reporter.throwIfCancelled();
    const auto balance = TaskFailure::requireValue(co_await _balance->bmsCommunicationOnce(),
                                                   "dynamic.balance", "Failed to read balance state");
    reporter.throwIfCancelled();
    const auto serial = TaskFailure::requireValue(co_await _serial->bmsCommunicationOnce(),
                                                  "dynamic.serial", "Failed to read serial number");
    reporter.throwIfCancelled();
    const auto version = TaskFailure::requireValue(co_await _version->bmsCommunicationOnce(),
                                                   "dynamic.version", "Failed to read version");
    reporter.throwIfCancelled();
    // No cancel check follows this last read: the snapshot is complete by then and is returned.
    const auto bmsTime = TaskFailure::requireValue(co_await _time->bmsCommunicationOnce(),
                                                   "dynamic.time", "Failed to read BMS time");

    // Created after the last read, so the stamp marks the end of the snapshot, not its start.
    DynamicData data; // stamps the host time
    data.baseInfo = base;
    data.setCellVoltage(cells);
    data.setTemperature(temperatures);
    data.cellBalance = balance;
    data.serial = serial;
    data.version = version;
    data.bmsTime = bmsTime;
    co_return data;
}

Json TaskDynamic::getTaskResult(const DynamicData* result) const
{
    Json json = Json::object();
    if (!result) {
        // The same seven keys as in a filled result, so a reader finds each of them in either
        // case, here with null.
        for (const char* key : {"baseInfo", "cellVoltage", "temperature", "cellBalance", "serial", "version", "time"})
            json[key] = nullptr;
        return json;
    }
    json["baseInfo"] = toStd(result->baseInfo.toString());
    // Lists go out as one string, not as JSON arrays, so a reader has to split them.
    json["cellVoltage"] = toStd(listText(result->cellVoltage(), intText));
    json["temperature"] = toStd(listText(result->temperature(), shortestRealText));
    json["cellBalance"] = toStd(listText(result->cellBalance, intText));
    json["serial"] = toStd(result->serial);
    json["version"] = toStd(result->version.toString());
    // This is the time member; bmsTime is not part of the JSON. The format has no zone, so the Z
    // is added by hand and is right only because of toUTC: 14:30 at two hours ahead of UTC ends in
    // 12:30:00.000Z.
    json["time"] = toStd(result->time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z'));
    return json;
}
