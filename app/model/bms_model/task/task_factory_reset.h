#pragma once
// Restores the factory settings, which restarts the BMS, and restores the link afterwards.
#include <memory>

#include "model/bms_model/task/task_base.h"

class ProtocolFactoryReset;

class TaskFactoryReset final : public TaskBase<bool> {
public:
    explicit TaskFactoryReset(BaseCommunication& communication);
    ~TaskFactoryReset() override;

    QCoro::Task<bool> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const bool* result) const override;

private:
    std::unique_ptr<ProtocolFactoryReset> _factoryReset;
};
