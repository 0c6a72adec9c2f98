#pragma once
// Reads a range of the configuration RAM in chunks of 64 bytes, reporting the fraction
// read after each chunk.
#include <memory>

#include "model/bms_model/config_data.h"
#include "model/bms_model/task/task_base.h"

class ProtocolRamRead;

class TaskRamRead final : public TaskBase<ConfigData, ConfigData> {
public:
    static constexpr qint64 kMaxManipulateLen = 64;

    TaskRamRead(BaseCommunication& communication, qint64 start, qint64 len);
    ~TaskRamRead() override;

    QCoro::Task<ConfigData> run(TaskReporter<ConfigData> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const ConfigData* result) const override;

    // start 0 to 65535, len 0 or more, the range inside the 64 KiB block.
    static bool validRange(qint64 start, qint64 len);

private:
    qint64 _start;
    qint64 _len;
    std::unique_ptr<ProtocolRamRead> _read;
};
