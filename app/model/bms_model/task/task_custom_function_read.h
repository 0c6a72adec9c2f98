/*
 * Adds an index and its range check to a single-value read. The constructor accepts any index; a
 * bad one fails only when the task runs.
 */
#pragma once
// Reads the 32-bit value of custom function 1 to 4.
#include "model/bms_model/protocol/action/protocol_custom_function.h"
#include "model/bms_model/task/single_read_task.h"

class TaskCustomFunctionRead final : public SingleReadTask<qint64, ProtocolCustomFunction> {
public:
    TaskCustomFunctionRead(BaseCommunication& communication, qint64 index);

    QCoro::Task<qint64> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const qint64* result) const override;

private:
    qint64 _index;
};
