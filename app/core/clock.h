#pragma once
// The one source of time and delays. Production uses SystemClock; tests install a
// virtual clock so that 100 ms polls, 1 s waits and 365-day expiries run at once.
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include <QDateTime>

using Millis = std::chrono::milliseconds;

// Shared between a clock and the handle of one scheduled callback.
struct TimerState {
    bool active = true;            // false once fired or cancelled
    std::function<void()> cancel;  // how the clock withdraws the callback
};

// Cancels a scheduled callback when cancel() is called or the handle is dropped.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<TimerState> state) : _state(std::move(state)) {}
    TimerHandle(TimerHandle&&) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept
    {
        if (this != &other) {
            cancel();
            _state = std::move(other._state);
        }
        return *this;
    }
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { cancel(); }

    void cancel()
    {
        auto state = std::move(_state);
        if (state && state->active) {
            state->active = false;
            if (state->cancel)
                state->cancel();
        }
    }
    // True until the callback has run or was cancelled.
    bool active() const { return _state && _state->active; }
    // Keeps the callback scheduled but lets the handle go.
    void detach() { _state.reset(); }

private:
    std::shared_ptr<TimerState> _state;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Wall time, UTC.
    virtual QDateTime nowUtc() const = 0;
    // A steady count of milliseconds for measuring durations.
    virtual qint64 steadyMs() const = 0;
    // Runs fn once after the delay on the UI event loop, unless the handle is cancelled first.
    virtual TimerHandle schedule(Millis delay, std::function<void()> fn) = 0;

    // The wake-up of one suspended coroutine (sleepFor). By default a scheduled callback;
    // the system clock keeps it as a plain timer id, allocating nothing per wait.
    struct Wake {
        TimerHandle handle;
        int timerId = 0; // the system clock's pending timer; 0 once fired or withdrawn
    };
    virtual void scheduleWake(Wake& wake, Millis delay, std::coroutine_handle<> handle)
    {
        wake.handle = schedule(delay, [handle] { handle.resume(); });
    }
    // Withdraws a wake-up that has not fired (the coroutine is destroyed while it sleeps).
    virtual void cancelWake(Wake& wake) { wake.handle.cancel(); }

    // The process-wide clock; SystemClock unless a test installed another.
    static Clock& instance();
    // Installs a clock (nullptr restores the system clock). The caller keeps ownership.
    static void setInstance(Clock* clock);

    class SleepAwaiter;
};

class SystemClock final : public Clock {
public:
    QDateTime nowUtc() const override;
    qint64 steadyMs() const override;
    TimerHandle schedule(Millis delay, std::function<void()> fn) override;
    void scheduleWake(Wake& wake, Millis delay, std::coroutine_handle<> handle) override;
    void cancelWake(Wake& wake) override;
};

// co_await sleepFor(100ms): suspends the coroutine for the delay on the current clock.
// Destroying the suspended coroutine cancels the wake-up.
class Clock::SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Millis delay) : _clock(clock), _delay(delay) {}
    // Moved only before it is awaited (into the coroutine's await machinery).
    SleepAwaiter(SleepAwaiter&&) = default;
    ~SleepAwaiter() { _clock.cancelWake(_wake); }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { _clock.scheduleWake(_wake, _delay, handle); }
    void await_resume() noexcept {}

private:
    Clock& _clock;
    Millis _delay;
    Wake _wake;
};

inline Clock::SleepAwaiter sleepFor(Millis delay) { return {Clock::instance(), delay}; }
