#pragma once
// Starts work that nobody awaits, and makes sure an escaped exception is logged
// instead of disappearing with the dropped task. The work in flight is counted, so that
// the program can wait it out when it quits instead of leaving its frames suspended.
#include <chrono>
#include <coroutine>
#include <exception>
#include <string>

#include <qcoro/qcorotask.h>

namespace detail {
struct Detached {
    struct promise_type {
        promise_type() noexcept;
        ~promise_type();
        promise_type(const promise_type&) = delete;
        promise_type& operator=(const promise_type&) = delete;
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;
    };
};
void logEscapedException(const std::string& what, std::exception_ptr error) noexcept;
} // namespace detail

// Sees every exception that escapes work nobody awaits, before it is logged (crash
// diagnostics hook in here). Returns the handler that was installed before.
using EscapedExceptionHandler = void (*)(const std::string& what, std::exception_ptr error);
EscapedExceptionHandler setEscapedExceptionHandler(EscapedExceptionHandler handler) noexcept;

// Work started with fireAndForget (or another detached frame) that has not ended yet.
int detachedWorkInFlight() noexcept;
// Runs the event loop until no detached work is in flight or the limit has passed (real
// time); true when all of it ended. For the program's end, after its main loop returned
// and the owners of the work are gone, so that what they started sees them gone and ends.
bool settleDetachedWork(std::chrono::milliseconds limit);

template<typename T>
detail::Detached fireAndForget(QCoro::Task<T> task, std::string what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        detail::logEscapedException(what, std::current_exception());
    }
}
