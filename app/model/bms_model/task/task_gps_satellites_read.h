/*
 * Ties the shared single-read task to the satellite protocol with an int result, leaving only the
 * start of the read and the record's key to define.
 */
#pragma once
// Reads the number of GPS satellites in use.
#include "model/bms_model/protocol/action/protocol_gps_satellites.h"
#include "model/bms_model/task/single_read_task.h"

class TaskGpsSatellitesRead final : public SingleReadTask<int, ProtocolGpsSatellites> {
public:
    explicit TaskGpsSatellitesRead(BaseCommunication& communication);

    QCoro::Task<int> run(TaskReporter<NoProgress> reporter) override;
    Json getTaskResult(const int* result) const override;
};
