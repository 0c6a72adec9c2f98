#pragma once
// Writes the BMS serial number: a prefix of at most 16 UTF-8 bytes and a 32-bit number.
#include <memory>

#include <QString>

#include "model/bms_model/task/task_base.h"

class ProtocolSerial;

class TaskSetSerial final : public TaskBase<bool> {
public:
    TaskSetSerial(BaseCommunication& communication, QString prefix, qint64 serialNumber);
    ~TaskSetSerial() override;

    QCoro::Task<bool> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const bool* result) const override;

private:
    QString _prefix;
    qint64 _serialNumber;
    std::unique_ptr<ProtocolSerial> _serial;
};
