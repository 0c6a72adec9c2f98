#pragma once
// Waiting for a device task on behalf of a pack request: the request's context stops the
// task, its outcome becomes the result or a coded failure, and the task never outlives
// the wait (a queued one never runs, a running one stops at its next check).
#include <functional>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/async_one_shot.h"
#include "core/clock.h"
#include "model/bms_model/task/task_handle.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_request_context.h"

// The failure of a request that waited longer than its "timeoutMs".
PackHostException packRequestTimeoutError();
// A device task that ended cancelled.
PackHostException packTaskCancelledError();

// The result of a finished task; a failure keeps the task's own dotted code and message.
template<typename R>
R packTaskResult(TaskOutcome<R> outcome)
{
    if (outcome.succeeded())
        return std::move(*outcome.result);
    if (outcome.failure)
        throw PackHostException(outcome.failure->code(), outcome.failure->message());
    throw packTaskCancelledError();
}

// Waits for the task's outcome, or for the context's end, or for the time-out when one is
// given; then checks the context once more.
template<typename R, typename P>
QCoro::Task<R> awaitPackTask(TaskHandle<R, P> handle, PackRequestContext context,
                             std::optional<Millis> timeout = std::nullopt)
{
    AsyncOneShot<TaskOutcome<R>> outcome;
    // However the wait ends, the task goes with it.
    struct Release {
        TaskHandle<R, P>& handle;
        PackRequestContext::Remover remover;
        ~Release()
        {
            remover();
            handle.cancel();
        }
    };
    std::function<void()> stop = [handle, outcome, context]() mutable {
        handle.cancel();
        outcome.fail(std::make_exception_ptr(context.cancelError()));
    };
    Release release{handle, context.onCancel(std::move(stop))};
    std::function<void(const TaskOutcome<R>&)> deliver = [outcome](const TaskOutcome<R>& value) mutable {
        outcome.resolve(value);
    };
    handle.outcome().then(nullptr, std::move(deliver));
    std::optional<TaskOutcome<R>> arrived = co_await outcome.wait(timeout);
    context.checkActive();
    if (!arrived)
        throw packRequestTimeoutError();
    co_return packTaskResult(std::move(*arrived));
}

// Starts the task once the context is still active, then waits for it without a limit of
// its own (the operation around it has one).
template<typename Start>
auto runPackTask(Start start, PackRequestContext context)
{
    context.checkActive();
    return awaitPackTask(start(), std::move(context));
}
