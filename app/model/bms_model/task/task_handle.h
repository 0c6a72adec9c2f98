#pragma once
// What a submission gives back: the task's update stream, its one outcome, and cancel.
// The submitter may keep it after the task has ended.
#include <functional>
#include <memory>
#include <utility>

#include <QString>

#include "core/shared_future.h"
#include "model/bms_model/task/task_outcome.h"
#include "model/bms_model/task/task_update_stream.h"

template<typename R, typename P>
class TaskHandle {
public:
    using Result = R;
    using Progress = P;
    using Outcome = TaskOutcome<R>;

    TaskHandle(std::shared_ptr<TaskUpdateStream<P>> updates, SharedFuture<Outcome> outcome,
               std::function<void()> cancel, QString requestId)
        : _updates(std::move(updates)), _outcome(std::move(outcome)), _cancel(std::move(cancel)),
          _requestId(std::move(requestId))
    {
    }

    // A handle whose outcome is cancelled already and whose stream closed without updates:
    // what an operation gets while no BMS is attached.
    static TaskHandle cancelledAtOnce()
    {
        auto updates = std::make_shared<TaskUpdateStream<P>>();
        updates->close();
        return TaskHandle(std::move(updates), SharedFuture<Outcome>::ready(Outcome::cancelled()), {}, {});
    }

    // Broadcast of updates; subscribe before the next turn of the event loop to see the
    // queued update.
    TaskUpdateStream<P>& updates() const { return *_updates; }
    // co_await handle.outcome(); completed exactly once.
    const SharedFuture<Outcome>& outcome() const { return _outcome; }
    // Ends the task as cancelled at once; a running task stops at its next check.
    // Any number of calls, at any time.
    void cancel() const
    {
        if (_cancel)
            _cancel();
    }
    // "bms-<microseconds>-<counter>"; empty for a handle that never reached the queue.
    const QString& requestId() const { return _requestId; }

private:
    std::shared_ptr<TaskUpdateStream<P>> _updates;
    SharedFuture<Outcome> _outcome;
    std::function<void()> _cancel;
    QString _requestId;
};
