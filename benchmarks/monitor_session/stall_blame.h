#pragma once
// What the UI thread does while the window stands still (SCALE_BLAME=1 in the environment):
// a thread of its own looks every few milliseconds at when the UI loop last turned, and
// while it has not turned for kStalledMs it takes the UI thread's stack (a signal to that
// thread, whose handler records its return addresses). At the end each stall's stacks are
// written to the standard error, function names from addr2line, innermost first, with how
// many of the samples each frame was in.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

class StallBlame {
public:
    static constexpr std::int64_t kStalledMs = 40;
    static bool wanted();

    // From the UI thread, which it watches.
    StallBlame();
    ~StallBlame();
    // The UI loop turned (from the UI thread).
    void turned();
    // Stops watching and writes the stalls longer than atLeastMs, headed by what.
    void report(const QString& what, std::int64_t atLeastMs);

private:
    struct Stall {
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        std::vector<std::vector<void*>> stacks;
    };
    void watch();

    std::atomic<std::int64_t> _lastTurnMs;
    std::atomic<bool> _stop{false};
    unsigned long _uiThread;
    std::mutex _mutex;
    std::vector<Stall> _stalls;
    std::thread _watcher;
};
