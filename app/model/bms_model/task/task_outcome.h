#pragma once
// How a device task ended: succeeded with its result, failed with its TaskFailure, or
// cancelled (one shared constant without either).
#include <optional>

#include "model/bms_model/task/task_failure.h"

enum class TaskExecutionState { succeeded, failed, cancelled };

template<typename R>
struct TaskOutcome {
    TaskExecutionState state = TaskExecutionState::cancelled;
    std::optional<R> result;          // present only when succeeded
    std::optional<TaskFailure> failure; // present only when failed

    static TaskOutcome success(R value) { return {TaskExecutionState::succeeded, std::move(value), std::nullopt}; }
    static TaskOutcome failed(TaskFailure failure) { return {TaskExecutionState::failed, std::nullopt, std::move(failure)}; }
    static const TaskOutcome& cancelled()
    {
        static const TaskOutcome constant{TaskExecutionState::cancelled, std::nullopt, std::nullopt};
        return constant;
    }

    bool succeeded() const { return state == TaskExecutionState::succeeded; }
    bool isFailed() const { return state == TaskExecutionState::failed; }
    bool isCancelled() const { return state == TaskExecutionState::cancelled; }
};
