#pragma once
// A value that arrives once and that any number of coroutines may co_await, before or
// after it arrived. Waiters and callbacks resume on a later turn of the event loop, so
// completing never runs other code inside the completer's stack.
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

template<typename T>
class SharedFuture {
    struct Waiter {
        std::coroutine_handle<> handle;
        bool alive = true; // false once the waiting coroutine's frame is gone
    };
    struct Callback {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(const T&)> fn;
    };
    struct State {
        std::optional<T> value;
        std::vector<std::shared_ptr<Waiter>> waiters;
        std::vector<Callback> callbacks;
    };

public:
    SharedFuture() : _state(std::make_shared<State>()) {}
    // A future that has its value already.
    static SharedFuture ready(T value)
    {
        SharedFuture future;
        future._state->value.emplace(std::move(value));
        return future;
    }

    bool isReady() const { return _state->value.has_value(); }
    // Only when isReady().
    const T& value() const { return *_state->value; }

    // The first call wins; later ones change nothing and return false.
    bool complete(T value)
    {
        if (_state->value)
            return false;
        _state->value.emplace(std::move(value));
        auto waiters = std::exchange(_state->waiters, {});
        auto callbacks = std::exchange(_state->callbacks, {});
        auto state = _state;
        for (auto& waiter : waiters) {
            post(nullptr, [waiter] {
                if (waiter->alive)
                    waiter->handle.resume();
            });
        }
        for (auto& callback : callbacks) {
            if (callback.hasContext && !callback.context)
                continue;
            post(callback.context, [state, fn = std::move(callback.fn)] { fn(*state->value); });
        }
        return true;
    }

    // Runs fn with the value on a later turn of the event loop; not at all when the
    // context object is destroyed first.
    void then(QObject* context, std::function<void(const T&)> fn) const
    {
        Callback callback{QPointer<QObject>(context), context != nullptr, std::move(fn)};
        if (!_state->value) {
            _state->callbacks.push_back(std::move(callback));
            return;
        }
        auto state = _state;
        post(context, [state, fn = std::move(callback.fn)] { fn(*state->value); });
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter()
        {
            if (_waiter)
                _waiter->alive = false;
        }
        bool await_ready() const noexcept { return _state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            _waiter = std::make_shared<Waiter>(Waiter{handle});
            _state->waiters.push_back(_waiter);
        }
        T await_resume() const { return *_state->value; }

    private:
        std::shared_ptr<State> _state;
        std::shared_ptr<Waiter> _waiter;
    };

    Awaiter operator co_await() const { return Awaiter(_state); }

    bool operator==(const SharedFuture& other) const { return _state == other._state; }

private:
    static void post(QObject* context, std::function<void()> fn)
    {
        QObject* target = context ? context : QCoreApplication::instance();
        QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state;
};
