/*
 * Adds no steps of its own to the base class's guarded read, and records the count under
 * "satellites", or null without a result.
 */
#include "model/bms_model/task/task_gps_satellites_read.h"

TaskGpsSatellitesRead::TaskGpsSatellitesRead(BaseCommunication& communication)
    : SingleReadTask(communication, "gpsSatellites.read", "Failed to read GPS satellites")
{
}

QCoro::Task<int> TaskGpsSatellitesRead::run(TaskReporter<NoProgress> reporter)
{
    co_return co_await readGuarded(std::move(reporter), std::nullopt);
}

Json TaskGpsSatellitesRead::getTaskResult(const int* result) const
{
    return Json{{"satellites", result ? Json(*result) : Json()}};
}
