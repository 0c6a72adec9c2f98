/*
 * Sends the clear command once, through the protocol object handed in at construction, and returns
 * true or throws.
 */
#include "model/bms_model/task/task_log_clear.h"

#include "model/bms_model/protocol/action/protocol_log_clear.h"
#include "model/bms_model/task/task_failure.h"

TaskLogClear::TaskLogClear(BaseCommunication& communication, std::unique_ptr<ProtocolLogClear> clear)
    : TaskBase(communication), _clear(std::move(clear))
{
}

TaskLogClear::~TaskLogClear() = default;

QCoro::Task<bool> TaskLogClear::run(TaskReporter<NoProgress>)
{
    const auto cleared = co_await _clear->bmsCommunicationOnce();
    // No answer and an answer of false end in the same failure, so false is never returned.
    if (!cleared || !*cleared)
        throw TaskFailure(QStringLiteral("log.clear"), QStringLiteral("Failed to clear BMS logs"));
    co_return true;
}

Json TaskLogClear::getTaskResult(const bool* result) const
{
    return Json{{"success", result ? Json(*result) : Json()}};
}
