/*
 * Sends the reset action through runBmsRestart, the helper that the RAM write task also uses, and
 * hands it the failure to report and the cancellation test.
 */
#include "model/bms_model/task/task_reset.h"

#include "model/bms_model/protocol/action/protocol_reset.h"
#include "model/bms_model/task/bms_restart.h"

TaskReset::TaskReset(BaseCommunication& communication)
    : TaskBase(communication), _reset(std::make_unique<ProtocolReset>(communication))
{
}

TaskReset::~TaskReset() = default;

QCoro::Task<bool> TaskReset::run(TaskReporter<NoProgress> reporter)
{
    TaskFailure failure(QStringLiteral("reset"), QStringLiteral("Failed to reset BMS"));
    BmsRestartSend send = [this] { return _reset->bmsCommunicationOnce(); };
    co_await runBmsRestart(std::move(failure), communication(), QStringLiteral("reset"), reporter.cancellationTest(),
                           std::move(send));
    // There is no path that returns false; a failure leaves as an exception.
    co_return true;
}

Json TaskReset::getTaskResult(const bool* result) const
{
    // The value is text, not a JSON boolean; no result reads as "false".
    return Json{{"reset", result && *result ? "true" : "false"}};
}
