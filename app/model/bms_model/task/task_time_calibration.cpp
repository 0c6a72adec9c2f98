/*
 * Sends the requested time in local form and accepts the BMS's answer only if it lies close enough
 * to what was sent. The result is the time the BMS answered, not the one requested.
 */
#include "model/bms_model/task/task_time_calibration.h"

#include <cstdlib>

#include "model/bms_model/protocol/action/protocol_time.h"
#include "model/bms_model/task/task_failure.h"

TaskTimeCalibration::TaskTimeCalibration(BaseCommunication& communication, QDateTime time)
    : TaskBase(communication), _time(std::move(time)), _timeAction(std::make_unique<ProtocolTime>(communication))
{
}

TaskTimeCalibration::~TaskTimeCalibration() = default;

QCoro::Task<QDateTime> TaskTimeCalibration::run(TaskReporter<NoProgress> reporter)
{
    reporter.throwIfCancelled();
    // The year limits apply to local time: 1999-12-31 23:30 UTC counts as 2000 at UTC+8.
    const QDateTime local = _time.toLocalTime();
    const int year = local.date().year();
    if (!_time.isValid() || year < 2000 || year > 2255)
        throw TaskFailure(QStringLiteral("timeCalibration.range"), QStringLiteral("BMS time must be between 2000 and 2255"));
    const std::optional<QDateTime> bmsTime = co_await _timeAction->bmsCommunicationOnce(local);
    // Cancellation wins over a missing answer, but it does not take back a time already sent.
    reporter.throwIfCancelled();
    if (!bmsTime)
        throw TaskFailure(QStringLiteral("timeCalibration"), QStringLiteral("Failed to calibrate BMS time"));
    // Both sides are cut to whole seconds before comparing, so a difference of 20 passes and 21
    // fails.
    const qint64 sent = local.toMSecsSinceEpoch() / 1000;
    const qint64 answered = bmsTime->toMSecsSinceEpoch() / 1000;
    if (std::llabs(answered - sent) > kToleranceSeconds)
        throw TaskFailure(QStringLiteral("timeCalibration.verify"),
                          QStringLiteral("BMS time differs from the requested time by more than 20 seconds"));
    co_return *bmsTime;
}

Json TaskTimeCalibration::getTaskParameters() const
{
    return Json{{"time", toStd(_time.toString(Qt::ISODateWithMs))}};
}

Json TaskTimeCalibration::getTaskResult(const QDateTime* result) const
{
    return Json{{"time", result ? Json(toStd(result->toString(Qt::ISODateWithMs))) : Json()}};
}
