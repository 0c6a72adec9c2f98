#pragma once
// One update on a task's update stream. Only progress reports carry data; the updates
// that mark a task as queued, running and ended carry none.
#include <optional>

// The progress type of tasks that report none: it has no values, so their updates
// never carry data.
struct NoProgress {
    NoProgress() = delete;
};

template<typename P>
struct TaskUpdate {
    std::optional<P> data;
};
