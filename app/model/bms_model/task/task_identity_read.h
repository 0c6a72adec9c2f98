#pragma once
// Reads the BMS serial number to confirm which BMS is connected. On a CAN transport it
// may first restore a link that stopped answering (recoverCan).
#include <QString>

#include "model/bms_model/task/task_base.h"

class TaskIdentityRead final : public TaskBase<QString> {
public:
    TaskIdentityRead(BaseCommunication& communication, bool recoverCan);

    QCoro::Task<QString> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const QString* result) const override;

    static constexpr int kRecoveryMs = 2000;

private:
    QCoro::Task<std::optional<QString>> readSerial();

    bool _recoverCan;
};
