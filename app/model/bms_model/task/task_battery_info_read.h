#pragma once
// Reads the six battery identity texts and the pack design data. A BMS without the
// lot-number field has no extended information: four texts and "-" pack data.
#include <memory>

#include "model/bms_model/battery_info.h"
#include "model/bms_model/task/task_base.h"

class ProtocolBatteryBmsModel;
class ProtocolBatteryManufacturer;
class ProtocolBatteryModel;
class ProtocolBatteryProductionTime;
class ProtocolBatteryProductionLotNumber;
class ProtocolBatterySerial;
class ProtocolBatteryPackInfo;

class TaskBatteryInfoRead final : public TaskBase<BatteryInfo> {
public:
    explicit TaskBatteryInfoRead(BaseCommunication& communication);
    ~TaskBatteryInfoRead() override;

    QCoro::Task<BatteryInfo> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const BatteryInfo* result) const override;

private:
    std::unique_ptr<ProtocolBatteryBmsModel> _bmsModel;
    std::unique_ptr<ProtocolBatteryManufacturer> _manufacturer;
    std::unique_ptr<ProtocolBatteryModel> _batteryModel;
    std::unique_ptr<ProtocolBatteryProductionTime> _productionTime;
    std::unique_ptr<ProtocolBatteryProductionLotNumber> _productionLotNumber;
    std::unique_ptr<ProtocolBatterySerial> _batterySerial;
    std::unique_ptr<ProtocolBatteryPackInfo> _packInfo;
};
