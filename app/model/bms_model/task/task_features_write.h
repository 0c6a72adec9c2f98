#pragma once
// Writes the 32-bit feature word and reads it back until it shows (up to three reads).
#include "model/bms_model/task/task_base.h"

class TaskFeaturesWrite final : public TaskBase<qint64> {
public:
    static constexpr int kVerifyAttempts = 3;

    TaskFeaturesWrite(BaseCommunication& communication, qint64 features);

    QCoro::Task<qint64> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const qint64* result) const override;

private:
    qint64 _features;
};
