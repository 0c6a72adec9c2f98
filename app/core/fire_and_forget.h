#pragma once
// Starts work that nobody awaits, and makes sure an escaped exception is logged
// instead of disappearing with the dropped task.
#include <coroutine>
#include <exception>
#include <string>

#include <qcoro/qcorotask.h>

namespace detail {
struct Detached {
    struct promise_type {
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

template<typename T>
detail::Detached fireAndForget(QCoro::Task<T> task, std::string what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        detail::logEscapedException(what, std::current_exception());
    }
}
