#pragma once
// Template bodies of pack_request_context.h; include that header, not this one.
#include <type_traits>

#include "core/clock.h"
#include "core/fire_and_forget.h"

namespace pack_detail {

template<typename T>
using ShotValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template<typename Task>
struct TaskValue;
template<typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

// Runs until the task ends, whoever still waits, and hands its outcome to the shot.
template<typename T>
detail::Detached deliver(QCoro::Task<T> task, AsyncOneShot<ShotValue<T>> shot)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            shot.resolve();
        } else {
            auto value = co_await std::move(task);
            shot.resolve(std::move(value));
        }
    } catch (...) {
        shot.fail(std::current_exception());
    }
}

// The same for an operation that must outlive the caller's frame (a timed-out operation
// keeps running until its own cancellation reaches it, and its captures with it).
template<typename Operation, typename T>
detail::Detached deliverKeeping(std::shared_ptr<Operation> operation, PackRequestContext context,
                                AsyncOneShot<ShotValue<T>> shot)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await (*operation)(context);
            shot.resolve();
        } else {
            auto value = co_await (*operation)(context);
            shot.resolve(std::move(value));
        }
    } catch (...) {
        shot.fail(std::current_exception());
    }
}

template<typename T>
QCoro::Task<T> awaitShot(AsyncOneShot<ShotValue<T>> shot)
{
    auto result = co_await shot.wait();
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

// Runs the remover when the waiting frame ends, however it ends.
struct RemoveOnExit {
    PackRequestContext::Remover remover;
    ~RemoveOnExit()
    {
        if (remover)
            remover();
    }
};

} // namespace pack_detail

template<typename T>
QCoro::Task<T> PackRequestContext::wait(QCoro::Task<T> task) const
{
    checkActive();
    AsyncOneShot<pack_detail::ShotValue<T>> shot;
    std::weak_ptr<State> weak = _state;
    // The error is read when the cancellation happens, so the canceller's error is used.
    Callback failOnCancel = [shot, weak]() mutable {
        if (auto state = weak.lock())
            shot.fail(std::make_exception_ptr(state->cancelError));
    };
    pack_detail::RemoveOnExit unregister{onCancel(std::move(failOnCancel))};
    pack_detail::deliver<T>(std::move(task), shot);
    auto result = co_await shot.wait();
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

template<typename Operation>
std::invoke_result_t<Operation&, PackRequestContext>
runPackTimedOperation(Operation operation, PackRequestContext parent, std::chrono::milliseconds limit)
{
    using T = typename pack_detail::TaskValue<std::invoke_result_t<Operation&, PackRequestContext>>::type;
    parent.checkActive();
    PackRequestContext child = parent.child();
    PackRequestContext::Callback cancelChild = [child] { child.cancel(); };
    pack_detail::RemoveOnExit unlink{parent.onCancel(std::move(cancelChild))};

    AsyncOneShot<pack_detail::ShotValue<T>> limited;
    std::function<void()> onLimit = [limited, child]() mutable {
        if (limited.done())
            return;
        limited.fail(std::make_exception_ptr(packTimeoutError()));
        child.cancel();
    };
    TimerHandle timer = Clock::instance().schedule(limit, std::move(onLimit));
    auto kept = std::make_shared<Operation>(std::move(operation));
    pack_detail::deliverKeeping<Operation, T>(kept, child, limited);
    auto limitedTask = pack_detail::awaitShot<T>(limited);
    if constexpr (std::is_void_v<T>) {
        co_await parent.wait(std::move(limitedTask));
    } else {
        auto value = co_await parent.wait(std::move(limitedTask));
        co_return value;
    }
}
