/*
 * Holds the requested time unchanged for the task's parameters; run converts its own local copy
 * and returns the answered time.
 */
#pragma once
// Sets the BMS clock and checks the time the BMS sends back.
#include <memory>

#include <QDateTime>

#include "model/bms_model/task/task_base.h"

class ProtocolTime;

class TaskTimeCalibration final : public TaskBase<QDateTime> {
public:
    // Largest accepted difference in either direction, in whole seconds, with the limit itself
    // included.
    static constexpr qint64 kToleranceSeconds = 20;

    TaskTimeCalibration(BaseCommunication& communication, QDateTime time);
    ~TaskTimeCalibration() override;

    QCoro::Task<QDateTime> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const QDateTime* result) const override;

private:
    QDateTime _time;
    std::unique_ptr<ProtocolTime> _timeAction;
};
