#pragma once
// Writes a range of the configuration RAM in chunks of 64 bytes, has the BMS save it and
// restarts the BMS so that the new configuration takes effect.
#include <memory>
#include <vector>

#include "model/bms_model/config_data.h"
#include "model/bms_model/task/task_base.h"

class ProtocolRamWrite;
class ProtocolSaveCalibration;
class ProtocolReset;

class TaskRamWrite final : public TaskBase<ConfigData, ConfigData> {
public:
    static constexpr qint64 kMaxManipulateLen = 64;

    // bytes: at least len values, each taken modulo 256; those beyond len are ignored.
    TaskRamWrite(BaseCommunication& communication, std::vector<qint64> bytes, qint64 start, qint64 len);
    ~TaskRamWrite() override;

    QCoro::Task<ConfigData> run(TaskReporter<ConfigData> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const ConfigData* result) const override;

private:
    std::vector<qint64> _bytes;
    qint64 _start;
    qint64 _len;
    std::unique_ptr<ProtocolRamWrite> _write;
    std::unique_ptr<ProtocolSaveCalibration> _save;
    std::unique_ptr<ProtocolReset> _reset;
};
