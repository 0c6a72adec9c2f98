#pragma once
// The record of one logged device task, handed to the telemetry service when it ends.
#include <functional>
#include <optional>

#include <QString>

#include "core/json.h"
#include "model/bms_model/task/task_failure.h"

struct OperationRecord {
    QString requestId;
    Json parameters = Json::object();
    Json result;                       // null unless completed
    QString status;                    // "completed", "failed" or "cancelled"
    std::optional<TaskFailure> failure; // only when failed

    static constexpr const char* kCompleted = "completed";
    static constexpr const char* kFailed = "failed";
    static constexpr const char* kCancelled = "cancelled";

    // {"requestId", "parameters", "result", "status"[, "failure": {"code", "message"}]}
    Json toJson() const;
};

// Where ended tasks' records go: (communication type text, record, operation name).
// The composition root wires it to the telemetry service.
using OperationLogSink = std::function<void(const QString&, const Json&, const QString&)>;
