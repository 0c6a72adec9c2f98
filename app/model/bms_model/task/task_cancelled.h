#pragma once
// The exception that ends a device task because cancellation was requested.
#include <exception>

class TaskCancelled : public std::exception {
public:
    // The one shared instance that tasks throw.
    static const TaskCancelled& instance();
    const char* what() const noexcept override { return "TaskCancelled"; }
};
