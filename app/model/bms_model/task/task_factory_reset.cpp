/*
 * Leaves the whole sequence to runBmsRestart(), giving it the link, the cancellation test, the
 * function that sends the command and the failure prepared for it. The task returns true or ends
 * with an exception.
 */
#include "model/bms_model/task/task_factory_reset.h"

#include "model/bms_model/protocol/action/protocol_factory_reset.h"
#include "model/bms_model/task/bms_restart.h"

TaskFactoryReset::TaskFactoryReset(BaseCommunication& communication)
    : TaskBase(communication), _factoryReset(std::make_unique<ProtocolFactoryReset>(communication))
{
}

TaskFactoryReset::~TaskFactoryReset() = default;

QCoro::Task<bool> TaskFactoryReset::run(TaskReporter<NoProgress> reporter)
{
    TaskFailure failure(QStringLiteral("factoryReset"), QStringLiteral("Failed to restore factory settings"));
    // Captures `this`, so the task object must outlive the run.
    BmsRestartSend send = [this] { return _factoryReset->bmsCommunicationOnce(); };
    co_await runBmsRestart(std::move(failure), communication(), QStringLiteral("factoryReset"),
                           reporter.cancellationTest(), std::move(send));
    co_return true;
}

// Gives the text "true" or "false", not a JSON boolean; a null result also gives "false".
Json TaskFactoryReset::getTaskResult(const bool* result) const
{
    // The key has a blank: it is what the operation records have always carried.
    return Json{{"factory reset", result && *result ? "true" : "false"}};
}
