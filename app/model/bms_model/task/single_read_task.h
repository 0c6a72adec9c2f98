#pragma once
// The shape of the production-test reads (feature word, IoT identity and status, GPS
// satellites, custom functions): one action, created when the task runs, whose every
// error or missing value becomes the task's own read failure, so such a task ends with
// its value, cancelled, or that failure, never "unexpected".
#include <optional>

#include "model/bms_model/task/task_base.h"
#include "model/bms_model/task/task_cancelled.h"
#include "model/bms_model/task/task_failure.h"

template<typename R, typename Action>
class SingleReadTask : public TaskBase<R> {
protected:
    SingleReadTask(BaseCommunication& communication, const char* failureCode, const char* failureMessage)
        : TaskBase<R>(communication), _failureCode(failureCode), _failureMessage(failureMessage)
    {
    }

    TaskFailure readFailure() const
    {
        return TaskFailure(QString::fromLatin1(_failureCode), QString::fromLatin1(_failureMessage));
    }

    QCoro::Task<R> readGuarded(TaskReporter<NoProgress> reporter, std::optional<typename Action::ArgType> arg)
    {
        reporter.throwIfCancelled();
        Action action(this->communication());
        typename Action::ResultType value;
        bool failed = false;
        try {
            value = co_await action.bmsCommunicationOnce(std::move(arg));
            reporter.throwIfCancelled();
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
            failed = true; // a short or malformed reply is this read's failure too
        }
        reporter.throwIfCancelled();
        if (failed || !value)
            throw readFailure();
        co_return R(*value);
    }

private:
    const char* _failureCode;
    const char* _failureMessage;
};
