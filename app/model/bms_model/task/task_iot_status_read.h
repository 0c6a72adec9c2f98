/*
 * Specialises the shared single-read task for the IoT status protocol, with an IotStatus result
 * that writes its own JSON for the operation record.
 */
#pragma once
// Reads the IoT link's signal and state.
#include "model/bms_model/iot_status.h"
#include "model/bms_model/protocol/action/protocol_iot_status.h"
#include "model/bms_model/task/single_read_task.h"

class TaskIotStatusRead final : public SingleReadTask<IotStatus, ProtocolIotStatus> {
public:
    explicit TaskIotStatusRead(BaseCommunication& communication);

    QCoro::Task<IotStatus> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const IotStatus* result) const override;
};
