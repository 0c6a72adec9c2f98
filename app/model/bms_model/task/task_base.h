#pragma once
// A device task: a sequence of protocol actions on one transport with one result.
// R is the result type, P the progress type (NoProgress for tasks that report none).
// run() is called only when the scheduler starts the task: QCoro tasks start eagerly,
// so the coroutine must not exist before then.
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_model/task/task_reporter.h"
#include "model/bms_model/task/task_update.h"

class BaseCommunication;

template<typename R, typename P = NoProgress>
class TaskBase {
public:
    using Result = R;
    using Progress = P;

    explicit TaskBase(BaseCommunication& communication) : _communication(communication) {}
    virtual ~TaskBase() = default;
    TaskBase(const TaskBase&) = delete;
    TaskBase& operator=(const TaskBase&) = delete;

    BaseCommunication& communication() const { return _communication; }

    // Performs the task; ends without a result by throwing TaskFailure or TaskCancelled.
    virtual QCoro::Task<R> run(TaskReporter<P> reporter) = 0;
    // The parameters of the operation record.
    virtual Json getTaskParameters() const { return Json::object(); }
    // The result of the operation record, built from the result (null when there is none).
    virtual Json getTaskResult(const R* result) const = 0;

private:
    BaseCommunication& _communication;
};
