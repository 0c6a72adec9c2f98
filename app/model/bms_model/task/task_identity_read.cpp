/*
 * Asks for the serial number and, if no answer comes on a CAN transport with `_recoverCan` set,
 * reconnects and asks once more. Cancellation is tested after each await in run(), so a cancelled
 * task starts no further step.
 */
#include "model/bms_model/task/task_identity_read.h"

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/protocol/action/protocol_serial.h"
#include "model/bms_model/task/bms_restart.h"
#include "model/bms_model/task/task_failure.h"

TaskIdentityRead::TaskIdentityRead(BaseCommunication& communication, bool recoverCan)
    : TaskBase(communication), _recoverCan(recoverCan)
{
}

QCoro::Task<std::optional<QString>> TaskIdentityRead::readSerial()
{
    ProtocolSerial serial(communication());
    auto value = co_await serial.bmsCommunicationOnce();
    co_return value;
}

QCoro::Task<QString> TaskIdentityRead::run(TaskReporter<NoProgress> reporter)
{
    reporter.throwIfCancelled();
    std::optional<QString> serial = co_await readSerial();
    reporter.throwIfCancelled();
    // Only a missing answer starts the recovery. A blank serial counts as an answer here and ends
    // in the failure below.
    if (!serial && _recoverCan && isCanTransport(communication())) {
        auto& link = communication();
        const auto cancelled = reporter.cancellationTest();
        // The reconnect gets the cancellation test and a limit of 2000 ms; if it fails, there is
        // no second read.
        const bool restored = co_await link.withExpectedReconnect<bool>(
            [&link, cancelled] { return link.reconnectBms(cancelled, Millis(kRecoveryMs)); });
        reporter.throwIfCancelled();
        if (restored)
            serial = co_await readSerial();
    }
    reporter.throwIfCancelled();
    // " AB12 " is returned as "AB12"; a serial of blanks alone is refused.
    if (serial && !serial->trimmed().isEmpty())
        co_return serial->trimmed();
    throw TaskFailure(QStringLiteral("identity.read"), QStringLiteral("No BMS serial response."));
}

Json TaskIdentityRead::getTaskParameters() const { return Json{{"recoverCan", _recoverCan}}; }

Json TaskIdentityRead::getTaskResult(const QString* result) const
{
    Json json = Json::object();
    json["serial"] = result ? Json(toStd(*result)) : Json();
    return json;
}
