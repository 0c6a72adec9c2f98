/*
 * Writes the fields of one request strictly one after another, each as a write followed by a
 * read-back through the same protocol object, and throws at the first failure. The constructor
 * fixes the order in _fields and creates the protocol objects; run walks that list and looks each
 * object up by field. Progress goes out before each half of a field, and cancellation is checked
 * after each half.
 */
#include "model/bms_model/task/task_battery_info_write.h"

#include "model/bms_model/protocol/action/protocol_battery_bms_model.h"
#include "model/bms_model/protocol/action/protocol_battery_manufacturer.h"
#include "model/bms_model/protocol/action/protocol_battery_model.h"
#include "model/bms_model/protocol/action/protocol_battery_production_lot_number.h"
#include "model/bms_model/protocol/action/protocol_battery_production_time.h"
#include "model/bms_model/protocol/action/protocol_battery_serial.h"
#include "model/bms_model/task/task_cancelled.h"
#include "model/bms_model/task/task_failure.h"

TaskBatteryInfoWrite::TaskBatteryInfoWrite(BaseCommunication& communication, BatteryInfoWriteRequest request)
    : TaskBase(communication), _request(std::move(request))
{
    _fields = {BatteryInfoWriteField::manufacturer, BatteryInfoWriteField::batteryModel,
               BatteryInfoWriteField::productionTime, BatteryInfoWriteField::bmsModel};
    // Tests the stored _request, because the parameter request has been moved from by now.
    if (_request.supportsExtendedInfo) {
        _fields.push_back(BatteryInfoWriteField::productionLotNumber);
        _fields.push_back(BatteryInfoWriteField::batterySerial);
    }
    _protocols[BatteryInfoWriteField::manufacturer] = std::make_unique<ProtocolBatteryManufacturer>(communication);
    _protocols[BatteryInfoWriteField::batteryModel] = std::make_unique<ProtocolBatteryModel>(communication);
    _protocols[BatteryInfoWriteField::productionTime] = std::make_unique<ProtocolBatteryProductionTime>(communication);
    _protocols[BatteryInfoWriteField::bmsModel] = std::make_unique<ProtocolBatteryBmsModel>(communication);
    // This object and the next exist even for a four-field request; run only looks up fields
    // listed in _fields, so they then stay idle.
    _protocols[BatteryInfoWriteField::productionLotNumber] =
        std::make_unique<ProtocolBatteryProductionLotNumber>(communication);
    _protocols[BatteryInfoWriteField::batterySerial] = std::make_unique<ProtocolBatterySerial>(communication);
}

TaskBatteryInfoWrite::~TaskBatteryInfoWrite() = default;

QCoro::Task<BatteryInfoWriteResult> TaskBatteryInfoWrite::run(TaskReporter<BatteryInfoWriteProgress> reporter)
{
    const int total = int(_fields.size());
    for (int i = 0; i < total; ++i) {
        const BatteryInfoWriteField field = _fields[std::size_t(i)];
        const QString name = batteryInfoWriteFieldName(field);
        const QString value = _request.valueOf(field);
        // The constructor gives every listed field an entry. at() would throw for one that lacks
        // it, where operator[] would insert a null pointer.
        auto& action = *_protocols.at(field);

        reporter.emit({field, BatteryInfoWritePhase::writing, i + 1, total});
        const auto written = co_await action.bmsCommunicationOnce(value);
        if (!written)
            throw TaskFailure(QStringLiteral("batteryInfo.write.") + name, QStringLiteral("Failed to write ") + name);
        // A cancel seen here leaves this field written but not verified.
        reporter.throwIfCancelled();

        reporter.emit({field, BatteryInfoWritePhase::verifying, i + 1, total});
        const auto readBack = co_await action.bmsCommunicationOnce();
        if (!readBack)
            throw TaskFailure(QStringLiteral("batteryInfo.readBack.") + name,
                              QStringLiteral("Failed to read back ") + name);
        if (*readBack != value)
            throw TaskFailure(QStringLiteral("batteryInfo.verify.") + name,
                              QStringLiteral("Read-back mismatch for ") + name);
        // Also runs after the last field, so a late cancel ends the task without a result.
        reporter.throwIfCancelled();
    }
    co_return BatteryInfoWriteResult{_request};
}

Json TaskBatteryInfoWrite::getTaskParameters() const { return _request.toJson(); }

Json TaskBatteryInfoWrite::getTaskResult(const BatteryInfoWriteResult* result) const
{
    Json json = Json::object();
    // run returns a result only after every field matched, so its mere presence means verified.
    json["verified"] = result != nullptr;
    json["batteryInfo"] = result ? result->batteryInfo.toJson() : Json();
    return json;
}
