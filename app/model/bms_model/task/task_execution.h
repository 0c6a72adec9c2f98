/*
 * Carries one submission from queue to outcome: run() awaits the task, while handle() shares the
 * update stream and the outcome with the submitter. Success is finished inside run(); cancellation
 * and failure go through finishCancelled() or finishFailed() to end(). Each way out keeps the same
 * order: operation record, last update, outcome, `_finished`, closing of the stream. The flags are
 * plain bools without a lock, so run() and cancel() must not overlap on different threads.
 */
#pragma once
// The execution record that carries one submitted task through queued, running and
// ended. Every finishing step first checks `finished`, so whatever a cancelled task does
// afterwards changes nothing.
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/shared_future.h"
#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/task/operation_record.h"
#include "model/bms_model/task/task_base.h"
#include "model/bms_model/task/task_cancelled.h"
#include "model/bms_model/task/task_execution_base.h"
#include "model/bms_model/task/task_failure.h"
#include "model/bms_model/task/task_handle.h"
#include "model/bms_model/task/task_outcome.h"
#include "model/bms_model/task/task_update_stream.h"

template<typename R, typename P>
class TaskExecution final : public TaskExecutionBase,
                            public std::enable_shared_from_this<TaskExecution<R, P>> {
public:
    using Outcome = TaskOutcome<R>;

    // The task must not be null. The type name is read through `_task` because the parameter
    // `task` has been moved from by then; this needs `_task` to stay declared before
    // `_communicationType`, since members are initialised in declaration order.
    TaskExecution(QString requestId, QString operation, std::unique_ptr<TaskBase<R, P>> task,
                  bool logOperation, std::function<void(const R&)> onSuccess, OperationLogSink sink,
                  bool routine = false)
        : TaskExecutionBase(std::move(requestId), std::move(operation), routine),
          _task(std::move(task)),
          _logOperation(logOperation),
          _onSuccess(std::move(onSuccess)),
          _sink(std::move(sink)),
          _communicationType(_task->communication().typeName())
    {
    }

    // Works only on an object owned by a shared_ptr; otherwise shared_from_this() throws
    // std::bad_weak_ptr.
    TaskHandle<R, P> handle()
    {
        // The handle keeps the record alive so that cancel works after the queue let go.
        auto self = this->shared_from_this();
        return TaskHandle<R, P>(_updates, _outcome, [self] { self->cancel(); }, requestId());
    }

    QCoro::Task<void> run() override
    {
        auto self = this->shared_from_this(); // alive until the run ends
        if (_finished)
            co_return; // cancelled while queued
        // Gives a task that was run directly its queued update too; after an earlier
        // publishQueued() this does nothing.
        publishQueued();
        _started = true;
        if (_cancelRequested) {
            finishCancelled();
            co_return;
        }
        _updates->publish({});

        // The lambdas hold a bare `this`, which stays valid because `self` lives in this
        // coroutine's frame as long as the task runs. Progress reported after a cancel is dropped,
        // since the stream is closed by then.
        TaskReporter<P> reporter(
            [this](const P& value) {
                if (!_cancelRequested && !_finished)
                    _updates->publish(TaskUpdate<P>{value});
            },
            [this] { return _cancelRequested; });

        // The handlers only note how the task ended. Finishing happens after the try block, so an
        // error thrown there is not taken for a second task error.
        std::optional<TaskFailure> failure;
        bool cancelled = false;
        try {
            R result = co_await _task->run(std::move(reporter));
            // The task can return normally although cancel() came during its last await. The
            // success callback and the completed record are then skipped.
            if (_cancelRequested) {
                finishCancelled(); // the result is discarded
                co_return;
            }
            // Runs before the outcome completes, so whoever awaits the outcome finds the
            // callback's work done. An exception from it ends the task as failed.
            if (_onSuccess)
                _onSuccess(result);
            // The callback may itself have called cancel(), and the outcome must not be completed
            // twice.
            if (_finished)
                co_return;
            // Must come before the result is moved into the outcome. An error while writing this
            // record is not swallowed: it reaches the handlers below and the task ends as failed.
            writeRecord(&result, OperationRecord::kCompleted, nullptr);
            _updates->publish({});
            _outcome.complete(Outcome::success(std::move(result)));
            _finished = true;
            _updates->close();
        } catch (const TaskCancelled&) {
            cancelled = true;
        } catch (const TaskFailure& error) {
            // TaskFailure derives from std::exception, so this handler must stand before the
            // general one, or its code would be replaced by "unexpected".
            failure = error;
        } catch (const std::exception& error) {
            failure = TaskFailure(QStringLiteral("unexpected"), QString::fromUtf8(error.what()), std::current_exception());
        } catch (...) {
            failure = TaskFailure(QStringLiteral("unexpected"), QStringLiteral("unknown error"), std::current_exception());
        }
        if (cancelled)
            finishCancelled();
        else if (failure)
            finishFailed(*failure);
    }

    // Does not wait for a running task: the outcome completes now, and the coroutine goes on until
    // it sees the request or returns.
    void cancel() override
    {
        if (_finished)
            return;
        _cancelRequested = true;
        finishCancelled();
    }

    void publishQueued() override
    {
        if (_queuedPublished || _started || _finished)
            return;
        _queuedPublished = true;
        _updates->publish({});
    }

    bool finished() const override { return _finished; }
    bool started() const override { return _started; }

private:
    void finishCancelled()
    {
        if (_finished)
            return;
        writeRecordQuietly(nullptr, OperationRecord::kCancelled, nullptr);
        end(Outcome::cancelled());
    }

    void finishFailed(const TaskFailure& failure)
    {
        if (_finished)
            return;
        writeRecordQuietly(nullptr, OperationRecord::kFailed, &failure);
        end(Outcome::failed(failure));
    }

    // Takes the outcome by value, so that the move below empties a copy and not the shared
    // constant from Outcome::cancelled().
    void end(Outcome outcome)
    {
        _updates->publish({});
        _outcome.complete(std::move(outcome));
        _finished = true;
        _updates->close();
    }

    // The record is built only when it is written: the poll, run every cycle, writes none.
    void writeRecord(const R* result, const char* status, const TaskFailure* failure)
    {
        if (!_logOperation || !_sink)
            return;
        OperationRecord record;
        record.requestId = requestId();
        record.parameters = _task->getTaskParameters();
        // Without a result the record holds a plain JSON null; getTaskResult() is not asked.
        record.result = result ? _task->getTaskResult(result) : Json(nullptr);
        record.status = QString::fromLatin1(status);
        if (failure)
            record.failure = *failure;
        _sink(_communicationType, record.toJson(), operation());
    }

    // The record of a failed or cancelled task must not stop the task from ending.
    void writeRecordQuietly(const R* result, const char* status, const TaskFailure* failure)
    {
        try {
            writeRecord(result, status, failure);
        } catch (const std::exception& error) {
            qCWarning(lcBmsTask) << "operation record of" << operation() << "not written:" << error.what();
        } catch (...) {
            qCWarning(lcBmsTask) << "operation record of" << operation() << "not written";
        }
    }

    std::unique_ptr<TaskBase<R, P>> _task;
    std::shared_ptr<TaskUpdateStream<P>> _updates = std::make_shared<TaskUpdateStream<P>>();
    SharedFuture<Outcome> _outcome;
    bool _logOperation;
    std::function<void(const R&)> _onSuccess;
    OperationLogSink _sink;
    // Taken at submission: a record of a cancelled task never touches the transport.
    QString _communicationType;
    // Kept apart from `_finished` because the running task polls it through its reporter.
    bool _cancelRequested = false;
    bool _queuedPublished = false;
    bool _started = false;
    bool _finished = false;
};
