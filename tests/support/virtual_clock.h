#pragma once
// Virtual time for tests: nothing waits for real; advance() runs every due callback in
// time order, letting the Qt event loop deliver posted work in between.
#include <chrono>
#include <map>
#include <memory>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "support/sync_await.h"

class VirtualClock final : public Clock {
public:
    VirtualClock();
    ~VirtualClock() override;

    QDateTime nowUtc() const override;
    qint64 steadyMs() const override { return _nowMs; }
    TimerHandle schedule(Millis delay, std::function<void()> fn) override;

    // Moves time forward by d, running every callback that falls due on the way.
    void advance(Millis d);
    // Advances until pred() holds or limit has passed; returns pred().
    bool advanceUntil(const std::function<bool()>& pred, Millis limit = Millis(60000));
    // Runs a task to its end in virtual time and returns its result (throws its error).
    template<typename T>
    T run(QCoro::Task<T> task, Millis limit = Millis(600000))
    {
        test_detail::Outcome<T> outcome;
        auto wrapper = test_detail::capture(std::move(task), &outcome);
        advanceUntil([&] { return outcome.done; }, limit);
        if (!outcome.done)
            throw std::runtime_error("task did not finish within the virtual time limit");
        return test_detail::unwrap(outcome);
    }
    std::size_t pendingCount() const;
    void setWallTime(const QDateTime& utc) { _wallBase = utc; _wallBaseMs = _nowMs; }

    static void drainEvents();

private:
    struct Entry {
        std::shared_ptr<TimerState> state;
        std::function<void()> fn;
    };
    bool runNextDue(qint64 limitMs);

    qint64 _nowMs = 0;
    qint64 _seq = 0;
    std::multimap<std::pair<qint64, qint64>, Entry> _queue;
    QDateTime _wallBase;
    qint64 _wallBaseMs = 0;
};

// Installs a VirtualClock for the life of the object.
class ScopedVirtualClock {
public:
    ScopedVirtualClock() { Clock::setInstance(&clock); }
    ~ScopedVirtualClock() { Clock::setInstance(nullptr); }
    VirtualClock clock;
};
