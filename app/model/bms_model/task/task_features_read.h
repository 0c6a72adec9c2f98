/*
 * Joins the shared single-read task to the feature protocol; the qint64 result holds every
 * unsigned 32-bit value without turning negative.
 */
#pragma once
// Reads the 32-bit feature word.
#include "model/bms_model/protocol/action/protocol_features_read.h"
#include "model/bms_model/task/single_read_task.h"

class TaskFeaturesRead final : public SingleReadTask<qint64, ProtocolFeaturesRead> {
public:
    explicit TaskFeaturesRead(BaseCommunication& communication);

    QCoro::Task<qint64> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const qint64* result) const override;
};
