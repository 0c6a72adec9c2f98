/*
 * Passes the prefix and number to the serial action in a single step and turns its false answer
 * into a TaskFailure. The reporter is left unnamed in run, so this task itself neither reports
 * progress nor checks for cancellation.
 */
#include "model/bms_model/task/task_set_serial.h"

#include "model/bms_model/protocol/action/protocol_serial.h"
#include "model/bms_model/task/task_failure.h"

TaskSetSerial::TaskSetSerial(BaseCommunication& communication, QString prefix, qint64 serialNumber)
    : TaskBase(communication), _prefix(std::move(prefix)), _serialNumber(serialNumber),
      _serial(std::make_unique<ProtocolSerial>(communication))
{
}

TaskSetSerial::~TaskSetSerial() = default;

QCoro::Task<bool> TaskSetSerial::run(TaskReporter<NoProgress>)
{
    // The action refuses a prefix over 16 bytes or a number outside 32 bits unsent.
    const bool written = co_await _serial->setSerial(_prefix, _serialNumber);
    if (!written)
        throw TaskFailure(QStringLiteral("serial.write"), QStringLiteral("Failed to write BMS serial number"));
    co_return true;
}

Json TaskSetSerial::getTaskParameters() const
{
    return Json{{"prefix", toStd(_prefix)}, {"serialNumber", _serialNumber}};
}

Json TaskSetSerial::getTaskResult(const bool* result) const
{
    // No result gives JSON null, which keeps it apart from a false one.
    return Json{{"success", result ? Json(*result) : Json()}};
}
