#pragma once
// Starts a task now and stores its result when it ends, for tests that act while it waits.
// (A capturing coroutine lambda called in place would outlive its captures.)
#include <optional>

#include <qcoro/qcorotask.h>

template<typename T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, std::optional<T>* out)
{
    *out = co_await std::move(task);
}
