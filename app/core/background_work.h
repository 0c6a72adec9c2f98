#pragma once
// Counts work in flight outside the UI loop (database jobs on the SQLite worker, network
// exchanges). Virtual-time tests let such work finish before they move time on, so a
// real database or loopback server answer is never overtaken by a virtual timer.
#include <atomic>

class BackgroundWork {
public:
    // Work items that have started and whose result has not yet reached the UI loop.
    static int pending();

    // Raises the count for its lifetime.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(Scope&& other) noexcept : _active(other._active) { other._active = false; }
        Scope& operator=(Scope&&) = delete;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        void release();

    private:
        bool _active = true;
    };

private:
    static std::atomic<int> _pending;
};
