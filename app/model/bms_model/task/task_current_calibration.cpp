/*
 * Sends the calibration current, then a separate save command, and succeeds only if both are
 * answered with true. Each step fails with its own code, so a refused calibration can be told from
 * one that was not saved.
 */
#include "model/bms_model/task/task_current_calibration.h"

#include "model/bms_model/protocol/action/protocol_current_calibration.h"
#include "model/bms_model/protocol/action/protocol_save_calibration.h"
#include "model/bms_model/task/task_failure.h"

TaskCurrentCalibration::TaskCurrentCalibration(BaseCommunication& communication, std::int32_t currentMa)
    : TaskBase(communication), _current(currentMa),
      _calibrate(std::make_unique<ProtocolCurrentCalibration>(communication)),
      _save(std::make_unique<ProtocolSaveCalibration>(communication))
{
}

TaskCurrentCalibration::~TaskCurrentCalibration() = default;

QCoro::Task<bool> TaskCurrentCalibration::run(TaskReporter<NoProgress> reporter)
{
    const auto calibrated = co_await _calibrate->bmsCommunicationOnce(_current);
    // A missing reply and a reply of false both end the task before anything is saved.
    if (!calibrated || !*calibrated)
        throw TaskFailure(QStringLiteral("currentCalibration.write"), QStringLiteral("Failed to write current calibration"));
    // A cancel here leaves the calibration sent and the save command unsent.
    reporter.throwIfCancelled();
    const auto saved = co_await _save->bmsCommunicationOnce();
    if (!saved || !*saved)
        throw TaskFailure(QStringLiteral("currentCalibration.save"), QStringLiteral("Failed to save current calibration"));
    co_return true;
}

Json TaskCurrentCalibration::getTaskParameters() const { return Json{{"current", _current}}; }

Json TaskCurrentCalibration::getTaskResult(const bool* result) const
{
    // run returns true or throws, so a failed run shows as null, not as false.
    return Json{{"success", result ? Json(*result) : Json()}};
}
