/*
 * Takes ownership of the protocol object. Its type is only declared here, so the destructor has to
 * be defined where the type is complete.
 */
#pragma once
// Clears the BMS event log.
#include <memory>

#include "model/bms_model/task/task_base.h"

class ProtocolLogClear;

class TaskLogClear final : public TaskBase<bool> {
public:
    TaskLogClear(BaseCommunication& communication, std::unique_ptr<ProtocolLogClear> clear);
    ~TaskLogClear() override;

    QCoro::Task<bool> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const bool* result) const override;

private:
    std::unique_ptr<ProtocolLogClear> _clear;
};
