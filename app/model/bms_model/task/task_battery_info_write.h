#pragma once
// Writes the battery identity texts a production station prepared and proves each write
// by reading the field back. The BMS model goes fourth, after the three battery texts;
// a failure leaves the fields before it written.
#include <map>
#include <memory>
#include <vector>

#include "model/bms_model/task/battery_info_write_progress.h"
#include "model/bms_model/task/battery_info_write_request.h"
#include "model/bms_model/task/battery_info_write_result.h"
#include "model/bms_model/task/task_base.h"

class ProtocolBatteryText;

class TaskBatteryInfoWrite final : public TaskBase<BatteryInfoWriteResult, BatteryInfoWriteProgress> {
public:
    TaskBatteryInfoWrite(BaseCommunication& communication, BatteryInfoWriteRequest request);
    ~TaskBatteryInfoWrite() override;

    QCoro::Task<BatteryInfoWriteResult> run(TaskReporter<BatteryInfoWriteProgress> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const BatteryInfoWriteResult* result) const override;

    // The fields of this write, in order: four, or six with extended information.
    const std::vector<BatteryInfoWriteField>& fields() const { return _fields; }

private:
    BatteryInfoWriteRequest _request;
    std::vector<BatteryInfoWriteField> _fields;
    std::map<BatteryInfoWriteField, std::unique_ptr<ProtocolBatteryText>> _protocols;
};
