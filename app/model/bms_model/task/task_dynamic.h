#pragma once
// The live-data poll: seven reads in a fixed order combined into one DynamicData.
// A BMS that does not answer fails the poll at its first read, after about a second.
#include <memory>

#include "model/bms_model/dynamic_data.h"
#include "model/bms_model/task/task_base.h"

class ProtocolBaseInfo;
class ProtocolCellVoltage;
class ProtocolTemperature;
class ProtocolBalance;
class ProtocolSerial;
class ProtocolVersion;
class ProtocolTime;

class TaskDynamic final : public TaskBase<DynamicData> {
public:
    explicit TaskDynamic(BaseCommunication& communication);
    ~TaskDynamic() override;

    QCoro::Task<DynamicData> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const DynamicData* result) const override;

private:
    std::unique_ptr<ProtocolBaseInfo> _baseInfo;
    std::unique_ptr<ProtocolCellVoltage> _cellVoltage;
    std::unique_ptr<ProtocolTemperature> _temperature;
    std::unique_ptr<ProtocolBalance> _balance;
    std::unique_ptr<ProtocolSerial> _serial;
    std::unique_ptr<ProtocolVersion> _version;
    std::unique_ptr<ProtocolTime> _time;
};
