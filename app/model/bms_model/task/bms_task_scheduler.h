#pragma once
// The device model's one task queue: first in, first out, at most one task running.
// It has no timer and never starts a task by itself; the device model's poll tick calls
// runNext. Because one task runs at a time, no two requests are ever outstanding on a
// transport.
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include <QMetaObject>

#include "core/shared_future.h"
#include "model/bms_model/task/operation_record.h"
#include "model/bms_model/task/task_argument_error.h"
#include "model/bms_model/task/task_execution.h"
#include "model/bms_model/task/task_handle.h"

template<typename R>
struct SubmitOptions {
    bool logOperation = true;
    // Called with the result just before the success is recorded.
    std::function<void(const R&)> onSuccess;
    // Submitted all the time (the live-data poll): "execute operation" is logged at debug level.
    bool routine = false;
};

class BmsTaskScheduler {
public:
    // Completed with the run's escaped error (null when none) once the running task ended.
    using RunningFuture = SharedFuture<std::exception_ptr>;

    explicit BmsTaskScheduler(OperationLogSink sink = {}) : _sink(std::move(sink)) {}
    ~BmsTaskScheduler();
    BmsTaskScheduler(const BmsTaskScheduler&) = delete;
    BmsTaskScheduler& operator=(const BmsTaskScheduler&) = delete;

    void setOperationLogSink(OperationLogSink sink) { _sink = std::move(sink); }

    // Queues the task under the trimmed operation name. Throws TaskArgumentError when the
    // name is empty after trimming; nothing is queued then.
    template<typename T>
    TaskHandle<typename T::Result, typename T::Progress>
    submit(const QString& operation, std::unique_ptr<T> task, SubmitOptions<typename T::Result> options = {})
    {
        using R = typename T::Result;
        using P = typename T::Progress;
        const QString name = operation.trimmed();
        if (name.isEmpty())
            throw TaskArgumentError(QStringLiteral("operation"), QStringLiteral("Must not be empty"), operation);
        auto execution = std::make_shared<TaskExecution<R, P>>(
            nextRequestId(), name, std::unique_ptr<TaskBase<R, P>>(std::move(task)), options.logOperation,
            std::move(options.onSuccess), _sink, options.routine);
        _queue.push_back(execution);
        scheduleQueuedUpdate(execution);
        return execution->handle();
    }

    // Runs the first queued task to its end; nothing when one is running or none is queued.
    QCoro::Task<void> runNext();
    // Cancels every queued task and the running one.
    void cancelAll();

    bool hasPending() const { return !_queue.empty(); }
    std::size_t pendingCount() const { return _queue.size(); }
    // The running task's future, or none when no task runs.
    const std::optional<RunningFuture>& runningFuture() const { return _runningFuture; }
    bool isRunning() const { return _runningFuture.has_value(); }
    std::uint64_t requestCounter() const { return _requestCounter; }

private:
    QString nextRequestId();
    // The queued update goes out after submit has returned, before any task can start.
    void scheduleQueuedUpdate(const std::shared_ptr<TaskExecutionBase>& execution);

    std::deque<std::shared_ptr<TaskExecutionBase>> _queue;
    std::optional<RunningFuture> _runningFuture;
    std::shared_ptr<TaskExecutionBase> _currentExecution;
    std::uint64_t _requestCounter = 0;
    OperationLogSink _sink;
    // Tells runNext, when it resumes, that the scheduler is gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
