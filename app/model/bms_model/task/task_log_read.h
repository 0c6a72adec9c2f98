#pragma once
// Reads the BMS event log record by record from a start index, at most count records,
// stopping after the end marker (which is part of the result).
#include <memory>
#include <vector>

#include "model/bms_model/bms_log.h"
#include "model/bms_model/task/task_base.h"

class ProtocolLogRead;

class TaskLogRead final : public TaskBase<std::vector<BmsLog>, BmsLog> {
public:
    TaskLogRead(BaseCommunication& communication, qint64 start, qint64 count);
    ~TaskLogRead() override;

    QCoro::Task<std::vector<BmsLog>> run(TaskReporter<BmsLog> reporter) override;
    Json getTaskResult(const std::vector<BmsLog>* result) const override;

    // Record indices go out as 16-bit numbers: start 0 to 65535, count 0 or more, and the
    // last index inside that range.
    static bool validRange(qint64 start, qint64 count);

private:
    qint64 _start;
    qint64 _count;
    std::unique_ptr<ProtocolLogRead> _read;
};
