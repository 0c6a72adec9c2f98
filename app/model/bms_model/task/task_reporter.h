#pragma once
// The channel a running task is given: publish progress, and notice cancellation.
#include <functional>
#include <utility>

#include "model/bms_model/task/task_cancelled.h"

template<typename P>
class TaskReporter {
public:
    TaskReporter(std::function<void(const P&)> deliver, std::function<bool()> cancelled)
        : _deliver(std::move(deliver)), _cancelled(std::move(cancelled))
    {
    }

    // Checks cancellation first, then publishes the value as an update's data.
    void emit(const P& value) const
    {
        throwIfCancelled();
        if (_deliver)
            _deliver(value);
    }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw TaskCancelled::instance();
    }
    bool isCancelled() const { return _cancelled && _cancelled(); }
    // The cancellation test as a function, for waits that poll it (CancelTest).
    std::function<bool()> cancellationTest() const { return _cancelled ? _cancelled : [] { return false; }; }

private:
    std::function<void(const P&)> _deliver;
    std::function<bool()> _cancelled;
};
