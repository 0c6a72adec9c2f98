#pragma once
// A result that arrives once, awaited by one coroutine, with an optional time-out on the
// process clock (so tests wait in virtual time). Delivering it never runs the waiter inside
// the deliverer's stack: the waiter resumes on the next turn of the event loop.
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/clock.h"

template<typename T = std::monostate>
class AsyncOneShot {
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        TimerHandle timeout;
    };

public:
    AsyncOneShot() : _state(std::make_shared<State>()) {}

    // True once resolved, failed or timed out; later deliveries are ignored.
    bool done() const { return _state->done; }

    void resolve(T value = T{})
    {
        if (_state->done)
            return;
        _state->value.emplace(std::move(value));
        complete(_state);
    }
    void fail(std::exception_ptr error)
    {
        if (_state->done)
            return;
        _state->error = std::move(error);
        complete(_state);
    }

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, std::optional<Millis> timeout)
            : _state(std::move(state)), _timeout(timeout)
        {
        }
        // Moved only before it suspends (the coroutine machinery may move it into place).
        Awaiter(Awaiter&& other) noexcept
            : _state(other._state), _timeout(other._timeout), _handle(std::exchange(other._handle, {}))
        {
        }
        Awaiter& operator=(Awaiter&&) = delete;
        ~Awaiter()
        {
            // A coroutine destroyed while it waits must not be resumed later.
            if (_handle && _state && _state->waiter == _handle) {
                _state->waiter = {};
                _state->timeout.cancel();
            }
        }

        bool await_ready() const noexcept { return _state->done; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            _handle = handle;
            _state->waiter = handle;
            if (_timeout) {
                std::weak_ptr<State> weak = _state;
                _state->timeout = Clock::instance().schedule(*_timeout, [weak] {
                    auto state = weak.lock();
                    if (!state || state->done)
                        return;
                    state->done = true; // timed out: no value
                    if (auto waiter = std::exchange(state->waiter, {}))
                        waiter.resume();
                });
            }
        }
        // The value; none after the time-out; the failure is rethrown.
        std::optional<T> await_resume()
        {
            _state->waiter = {};
            _state->timeout.cancel();
            if (_state->error)
                std::rethrow_exception(_state->error);
            return _state->value;
        }

    private:
        std::shared_ptr<State> _state;
        std::optional<Millis> _timeout;
        std::coroutine_handle<> _handle;
    };

    // co_await shot.wait(Millis(10000)): the value, or none when the time passed first.
    Awaiter wait(std::optional<Millis> timeout = std::nullopt) const { return Awaiter(_state, timeout); }

private:
    static void complete(const std::shared_ptr<State>& state)
    {
        state->done = true;
        state->timeout.cancel();
        if (!state->waiter)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (auto waiter = std::exchange(state->waiter, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state;
};
