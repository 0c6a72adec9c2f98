#include "model/bms_model/task/task_battery_info_read.h"

#include <QStringList>

#include "model/bms_model/protocol/action/protocol_battery_pack_info.h"
#include "model/bms_model/protocol/action/protocol_battery_bms_model.h"
#include "model/bms_model/protocol/action/protocol_battery_manufacturer.h"
#include "model/bms_model/protocol/action/protocol_battery_model.h"
#include "model/bms_model/protocol/action/protocol_battery_production_lot_number.h"
#include "model/bms_model/protocol/action/protocol_battery_production_time.h"
#include "model/bms_model/protocol/action/protocol_battery_serial.h"
#include "model/bms_model/task/task_failure.h"

namespace {
// One line for the operation record: every pack field as "name: value".
QString packInfoText(const BatteryPackInfo& pack)
{
    const QStringList parts = {
        QStringLiteral("designVoltage: ") + pack.designVoltage,
        QStringLiteral("designMaxVoltage: ") + pack.designMaxVoltage,
        QStringLiteral("designMinVoltage: ") + pack.designMinVoltage,
        QStringLiteral("designDischargeCurrent: ") + pack.designDischargeCurrent,
        QStringLiteral("designChargeCurrent: ") + pack.designChargeCurrent,
        QStringLiteral("cellModel: ") + pack.cellModel,
        QStringLiteral("cellSeriesCount: ") + pack.cellSeriesCount,
        QStringLiteral("cellParallelCount: ") + pack.cellParallelCount,
        QStringLiteral("estimatedCycleCount: ") + pack.estimatedCycleCount,
        QStringLiteral("cellExpectedLifespan: ") + pack.cellExpectedLifespan,
        QStringLiteral("firstUseDate: ") + pack.firstUseDate,
    };
    return QStringLiteral("BatteryPackInfo(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}
} // namespace

TaskBatteryInfoRead::TaskBatteryInfoRead(BaseCommunication& communication)
    : TaskBase(communication),
      _bmsModel(std::make_unique<ProtocolBatteryBmsModel>(communication)),
      _manufacturer(std::make_unique<ProtocolBatteryManufacturer>(communication)),
      _batteryModel(std::make_unique<ProtocolBatteryModel>(communication)),
      _productionTime(std::make_unique<ProtocolBatteryProductionTime>(communication)),
      _productionLotNumber(std::make_unique<ProtocolBatteryProductionLotNumber>(communication)),
      _batterySerial(std::make_unique<ProtocolBatterySerial>(communication)),
      _packInfo(std::make_unique<ProtocolBatteryPackInfo>(communication))
{
}

TaskBatteryInfoRead::~TaskBatteryInfoRead() = default;

QCoro::Task<BatteryInfo> TaskBatteryInfoRead::run(TaskReporter<NoProgress> reporter)
{
    BatteryInfo info; // lot number and serial empty, pack data "-" until read
    info.bmsModel = TaskFailure::requireValue(co_await _bmsModel->bmsCommunicationOnce(), "batteryInfo.bmsModel",
                                              "Failed to read BMS model");
    reporter.throwIfCancelled();
    info.manufacturer = TaskFailure::requireValue(co_await _manufacturer->bmsCommunicationOnce(),
                                                  "batteryInfo.manufacturer", "Failed to read battery manufacturer");
    reporter.throwIfCancelled();
    info.batteryModel = TaskFailure::requireValue(co_await _batteryModel->bmsCommunicationOnce(), "batteryInfo.model",
                                                  "Failed to read battery model");
    reporter.throwIfCancelled();
    info.productionTime = TaskFailure::requireValue(co_await _productionTime->bmsCommunicationOnce(),
                                                    "batteryInfo.productionTime", "Failed to read battery production time");
    reporter.throwIfCancelled();

    const auto lotNumber = co_await _productionLotNumber->bmsCommunicationOnce();
    if (!lotNumber)
        co_return info; // no extended battery information on this BMS
    info.productionLotNumber = *lotNumber;
    info.batterySerial = TaskFailure::requireValue(co_await _batterySerial->bmsCommunicationOnce(), "batteryInfo.serial",
                                                   "Failed to read battery serial number");
    reporter.throwIfCancelled();
    info.batteryPackInfo = TaskFailure::requireValue(co_await _packInfo->bmsCommunicationOnce(), "batteryInfo.pack",
                                                     "Failed to read battery pack information");
    co_return info;
}

Json TaskBatteryInfoRead::getTaskResult(const BatteryInfo* result) const
{
    Json json = Json::object();
    auto text = [result](const QString BatteryInfo::*field) { return result ? Json(toStd(result->*field)) : Json(); };
    json["bmsModel"] = text(&BatteryInfo::bmsModel);
    json["batteryManufacturer"] = text(&BatteryInfo::manufacturer);
    json["batteryModel"] = text(&BatteryInfo::batteryModel);
    json["batteryProductionTime"] = text(&BatteryInfo::productionTime);
    json["batteryProductionLotNumber"] = text(&BatteryInfo::productionLotNumber);
    json["batterySerial"] = text(&BatteryInfo::batterySerial);
    json["batteryPackInfo"] = result ? Json(toStd(packInfoText(result->batteryPackInfo))) : Json();
    return json;
}
