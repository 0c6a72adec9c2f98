#pragma once
// Awaits a SharedFuture from a coroutine: the value, on a later turn of the event loop.
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/async_one_shot.h"
#include "core/shared_future.h"

template<typename T>
QCoro::Task<T> futureValue(SharedFuture<T> future)
{
    AsyncOneShot<T> shot;
    future.then(nullptr, [shot](const T& value) mutable { shot.resolve(value); });
    std::optional<T> value = co_await shot.wait();
    co_return T(std::move(*value));
}
