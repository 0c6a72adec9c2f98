/*
 * Pairs the shared single-read task with the IoT identity protocol; the result is an IotIdentity,
 * which also supplies the JSON for the operation record.
 */
#pragma once
// Reads the IoT module's product and device id.
#include "model/bms_model/iot_identity.h"
#include "model/bms_model/protocol/action/protocol_iot_identity.h"
#include "model/bms_model/task/single_read_task.h"

class TaskIotIdentityRead final : public SingleReadTask<IotIdentity, ProtocolIotIdentity> {
public:
    explicit TaskIotIdentityRead(BaseCommunication& communication);

    QCoro::Task<IotIdentity> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const IotIdentity* result) const override;
};
