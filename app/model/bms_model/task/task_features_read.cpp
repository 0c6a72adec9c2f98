/*
 * Awaits the base class's guarded read and records the word under "features", or null when there
 * is no result.
 */
#include "model/bms_model/task/task_features_read.h"

TaskFeaturesRead::TaskFeaturesRead(BaseCommunication& communication)
    : SingleReadTask(communication, "features.read", "Failed to read features")
{
}

QCoro::Task<qint64> TaskFeaturesRead::run(TaskReporter<NoProgress> reporter)
{
    co_return co_await readGuarded(std::move(reporter), std::nullopt);
}

Json TaskFeaturesRead::getTaskResult(const qint64* result) const
{
    return Json{{"features", result ? Json(*result) : Json()}};
}
