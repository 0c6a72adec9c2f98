/*
 * Delegates the read to the base class. A record without a result still has both keys, "product"
 * and "deviceId", each null, so its shape does not change.
 */
#include "model/bms_model/task/task_iot_identity_read.h"

TaskIotIdentityRead::TaskIotIdentityRead(BaseCommunication& communication)
    : SingleReadTask(communication, "iotIdentity.read", "Failed to read IoT identity")
{
}

QCoro::Task<IotIdentity> TaskIotIdentityRead::run(TaskReporter<NoProgress> reporter)
{
    co_return co_await readGuarded(std::move(reporter), std::nullopt);
}

Json TaskIotIdentityRead::getTaskResult(const IotIdentity* result) const
{
    if (!result)
        return Json{{"product", Json()}, {"deviceId", Json()}};
    return result->toJson();
}
