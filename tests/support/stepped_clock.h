#pragma once
// A clock whose steady time moves only when the test sets it, while timers and posted
// work run on the real event loop: for code that measures spacing between events that
// the test itself produces (camera frames), including while other work is held.
#include "core/clock.h"

class SteppedClock final : public Clock {
public:
    QDateTime nowUtc() const override { return _system.nowUtc(); }
    qint64 steadyMs() const override { return _nowMs; }
    TimerHandle schedule(Millis delay, std::function<void()> fn) override { return _system.schedule(delay, std::move(fn)); }
    void set(qint64 ms) { _nowMs = ms; }

private:
    SystemClock _system;
    qint64 _nowMs = 0;
};

// Installs a SteppedClock for the life of the object.
class ScopedSteppedClock {
public:
    ScopedSteppedClock() { Clock::setInstance(&clock); }
    ~ScopedSteppedClock() { Clock::setInstance(nullptr); }
    SteppedClock clock;
};
