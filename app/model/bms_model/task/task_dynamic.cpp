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
template<typename List, typename Text>
QString listText(const List& values, Text text)
{
    QStringList parts;
    for (const auto& value : values)
        parts << text(value);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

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
    auto base = co_await _baseInfo->bmsCommunicationOnce();
    if (!base)
        throw TaskFailure(QStringLiteral("dynamic.baseInfo"), QStringLiteral("Failed to read base information"));
    reporter.throwIfCancelled();
    auto cells = co_await _cellVoltage->bmsCommunicationOnce();
    if (!cells)
        throw TaskFailure(QStringLiteral("dynamic.cellVoltage"), QStringLiteral("Failed to read cell voltage"));
    reporter.throwIfCancelled();
    auto temperatures = co_await _temperature->bmsCommunicationOnce();
    if (!temperatures)
        throw TaskFailure(QStringLiteral("dynamic.temperature"), QStringLiteral("Failed to read temperature"));
    reporter.throwIfCancelled();
    auto balance = co_await _balance->bmsCommunicationOnce();
    if (!balance)
        throw TaskFailure(QStringLiteral("dynamic.balance"), QStringLiteral("Failed to read balance state"));
    reporter.throwIfCancelled();
    auto serial = co_await _serial->bmsCommunicationOnce();
    if (!serial)
        throw TaskFailure(QStringLiteral("dynamic.serial"), QStringLiteral("Failed to read serial number"));
    reporter.throwIfCancelled();
    auto version = co_await _version->bmsCommunicationOnce();
    if (!version)
        throw TaskFailure(QStringLiteral("dynamic.version"), QStringLiteral("Failed to read version"));
    reporter.throwIfCancelled();
    auto bmsTime = co_await _time->bmsCommunicationOnce();
    if (!bmsTime)
        throw TaskFailure(QStringLiteral("dynamic.time"), QStringLiteral("Failed to read BMS time"));

    DynamicData data; // stamps the host time
    data.baseInfo = *base;
    data.setCellVoltage(QList<int>(cells->begin(), cells->end()));
    data.setTemperature(QList<double>(temperatures->begin(), temperatures->end()));
    data.cellBalance = QList<int>(balance->begin(), balance->end());
    data.serial = *serial;
    data.version = *version;
    data.bmsTime = *bmsTime;
    co_return data;
}

Json TaskDynamic::getTaskResult(const DynamicData* result) const
{
    Json json = Json::object();
    if (!result) {
        for (const char* key : {"baseInfo", "cellVoltage", "temperature", "cellBalance", "serial", "version", "time"})
            json[key] = nullptr;
        return json;
    }
    json["baseInfo"] = toStd(result->baseInfo.toString());
    json["cellVoltage"] = toStd(listText(result->cellVoltage(), intText));
    json["temperature"] = toStd(listText(result->temperature(), shortestRealText));
    json["cellBalance"] = toStd(listText(result->cellBalance, intText));
    json["serial"] = toStd(result->serial);
    json["version"] = toStd(result->version.toString());
    json["time"] = toStd(result->time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z'));
    return json;
}
