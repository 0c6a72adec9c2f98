#pragma once
// A FIFO lock for coroutines on the UI event loop: waiters get the lock in the order
// they asked for it. The lock is handed over on the next turn of the event loop, so an
// unlock never runs another coroutine inside the caller's stack.
#include <coroutine>
#include <deque>
#include <utility>

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : _mutex(mutex) {}
        Guard(Guard&& other) noexcept : _mutex(std::exchange(other._mutex, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                unlock();
                _mutex = std::exchange(other._mutex, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock()
        {
            if (auto* m = std::exchange(_mutex, nullptr))
                m->release();
        }
        bool owns() const { return _mutex != nullptr; }

    private:
        AsyncMutex* _mutex = nullptr;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex& mutex) : _mutex(mutex) {}
        bool await_ready() noexcept
        {
            if (_mutex._locked)
                return false;
            _mutex._locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { _mutex._waiters.push_back(handle); }
        Guard await_resume() noexcept { return Guard(&_mutex); }

    private:
        AsyncMutex& _mutex;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // auto guard = co_await mutex.lock();
    LockAwaiter lock() { return LockAwaiter(*this); }
    bool isLocked() const { return _locked; }
    std::size_t waiting() const { return _waiters.size(); }

private:
    void release();

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiters;
};
