/*
 * Requests one record per index in rising order; each gets its status, is stored and goes out as
 * progress before the next request. A failed read ends the task without a result, although earlier
 * records have already been emitted.
 */
#include "model/bms_model/task/task_log_read.h"

#include <QDateTime>
#include <QLoggingCategory>

#include "core/clock.h"

#include "model/bms_model/protocol/action/protocol_log_read.h"
#include "model/bms_model/task/task_execution_base.h"
#include "model/bms_model/task/task_failure.h"

namespace {
QString localNow() { return Clock::instance().nowUtc().toLocalTime().toString(Qt::ISODateWithMs); }
} // namespace

TaskLogRead::TaskLogRead(BaseCommunication& communication, qint64 start, qint64 count)
    : TaskBase(communication), _start(start), _count(count), _read(std::make_unique<ProtocolLogRead>(communication))
{
}

TaskLogRead::~TaskLogRead() = default;

bool TaskLogRead::validRange(qint64 start, qint64 count)
{
    // Start 65535 with count 1 is valid, as the sum is 65536; count 2 is not. Start 65536 is
    // refused even with count 0.
    return start >= 0 && start <= 65535 && count >= 0 && start + count <= 65536;
}

QCoro::Task<std::vector<BmsLog>> TaskLogRead::run(TaskReporter<BmsLog> reporter)
{
    qCInfo(lcBmsTask).noquote() << localNow() + QStringLiteral(" :LOG start ") + QString::number(_start) +
                                        QStringLiteral(" len:") + QString::number(_count);
    // An index past 16 bits would wrap round to the first records.
    if (!validRange(_start, _count))
        throw TaskFailure(QStringLiteral("log.range"), QStringLiteral("Invalid BMS log range"));
    std::vector<BmsLog> records;
    const qint64 end = _start + _count;
    for (qint64 i = _start; i < end; ++i) {
        reporter.throwIfCancelled();
        std::optional<BmsLog> record = co_await _read->bmsCommunicationOnce(i);
        qCInfo(lcBmsTask).noquote() << localNow() + QStringLiteral(" :LOG index ") + QString::number(i);
        if (!record)
            throw TaskFailure(QStringLiteral("log.read"), QStringLiteral("Failed to read BMS log"));
        // With start 10 and count 3, records 10 and 11 are in progress and 12 is success. An end
        // marker at 11 makes 11 the success, and the loop stops there.
        record->status = !record->isOver && i < end - 1 ? TransferStatus::inProgress : TransferStatus::success;
        records.push_back(*record);
        reporter.emit(*record);
        if (record->isOver)
            break;
    }
    co_return records;
}

Json TaskLogRead::getTaskResult(const std::vector<BmsLog>* result) const
{
    Json json = Json::object();
    if (!result) {
        json["count"] = Json();
        json["isOver"] = Json();
        json["logs"] = Json();
        return json;
    }
    Json logs = Json::array();
    // The end marker is left out of "logs" but still counted: two records and a marker give a
    // count of 3 and two logs.
    for (const BmsLog& record : *result)
        if (!record.isOver)
            logs.push_back(record.toJson());
    json["count"] = result->size();
    // The empty test must come first, because back() on an empty vector is undefined. A count of 0
    // gives such a vector, and isOver is then false.
    json["isOver"] = !result->empty() && result->back().isOver;
    json["logs"] = std::move(logs);
    return json;
}
