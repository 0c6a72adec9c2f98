/*
 * The base class does the guarded read; this code only shapes the record, keeping "rssi" and
 * "state" as null keys when there is no result.
 */
#include "model/bms_model/task/task_iot_status_read.h"

TaskIotStatusRead::TaskIotStatusRead(BaseCommunication& communication)
    : SingleReadTask(communication, "iotStatus.read", "Failed to read IoT status")
{
}

QCoro::Task<IotStatus> TaskIotStatusRead::run(TaskReporter<NoProgress> reporter)
{
    co_return co_await readGuarded(std::move(reporter), std::nullopt);
}

Json TaskIotStatusRead::getTaskResult(const IotStatus* result) const
{
    if (!result)
        return Json{{"rssi", Json()}, {"state", Json()}};
    return result->toJson();
}
