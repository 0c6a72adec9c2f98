/*
 * Takes no parameters beyond the communication object and reports no progress; the task owns its
 * reset action from construction to destruction.
 */
#pragma once
// Restarts the BMS and restores the link afterwards.
#include <memory>

#include "model/bms_model/task/task_base.h"

class ProtocolReset;

class TaskReset final : public TaskBase<bool> {
public:
    explicit TaskReset(BaseCommunication& communication);
    ~TaskReset() override;

    QCoro::Task<bool> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const bool* result) const override;

private:
    std::unique_ptr<ProtocolReset> _reset;
};
