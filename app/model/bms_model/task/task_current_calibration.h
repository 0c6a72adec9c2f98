#pragma once
// Calibrates the current measurement to a known current (0 calibrates the zero offset)
// and saves the calibration.
#include <cstdint>
#include <memory>

#include "model/bms_model/task/task_base.h"

class ProtocolCurrentCalibration;
class ProtocolSaveCalibration;

class TaskCurrentCalibration final : public TaskBase<bool> {
public:
    TaskCurrentCalibration(BaseCommunication& communication, std::int32_t currentMa);
    ~TaskCurrentCalibration() override;

    QCoro::Task<bool> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const bool* result) const override;

private:
    std::int32_t _current;
    std::unique_ptr<ProtocolCurrentCalibration> _calibrate;
    std::unique_ptr<ProtocolSaveCalibration> _save;
};
