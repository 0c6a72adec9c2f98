#pragma once
// Blocking waits for tests. QCoro::waitFor never returns when the task throws, so tests
// use these: the error is rethrown to the test, and a hung task fails instead of hanging.
#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <qcoro/qcorotask.h>

// Runs the Qt event loop until done() holds or the deadline passes, and sleeps in the event
// dispatcher while nothing arrives: what a test waits for comes as an event on this thread
// (a posted result, a socket, a timer), and a timer of its own wakes it at the deadline.
// (The timed processEvents returns at once when nothing is pending: a loop of it spins.)
inline bool processEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done() && !deadline.hasExpired()) {
        if (!deadline.isForever() && !wake.isActive())
            wake.start(int(std::clamp<qint64>(deadline.remainingTime(), 1, INT_MAX)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

namespace test_detail {
template<typename T>
struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T>* out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

template<typename T>
T unwrap(Outcome<T>& outcome)
{
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
} // namespace test_detail

// Runs the Qt event loop (real time) until the task ends, then returns its result.
template<typename T>
T syncAwait(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    test_detail::Outcome<T> outcome;
    auto wrapper = test_detail::capture(std::move(task), &outcome);
    processEventsUntil([&outcome] { return outcome.done; }, QDeadlineTimer(timeout.count()));
    if (!outcome.done)
        throw std::runtime_error("task did not finish in time");
    return test_detail::unwrap(outcome);
}
