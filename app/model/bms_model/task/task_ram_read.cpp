/*
 * Reads the range in consecutive chunks and appends them to one buffer. Each chunk must have
 * exactly the requested size, so a returned result holds all `_len` bytes. Progress reports carry
 * only the fraction and status; the bytes come with the final result.
 */
#include "model/bms_model/task/task_ram_read.h"

#include <algorithm>

#include "model/bms_model/protocol/action/protocol_ram_read.h"
#include "model/bms_model/task/ram_byte_list.h"
#include "model/bms_model/task/task_failure.h"

TaskRamRead::TaskRamRead(BaseCommunication& communication, qint64 start, qint64 len)
    : TaskBase(communication), _start(start), _len(len), _read(std::make_unique<ProtocolRamRead>(communication))
{
}

TaskRamRead::~TaskRamRead() = default;

bool TaskRamRead::validRange(qint64 start, qint64 len)
{
    // From start 65000, a length of 536 just reaches the end at 65536 and is valid; 537 is
    // refused.
    return start >= 0 && start <= 65535 && len >= 0 && start + len <= 65536;
}

QCoro::Task<ConfigData> TaskRamRead::run(TaskReporter<ConfigData> reporter)
{
    if (!validRange(_start, _len))
        throw TaskFailure(QStringLiteral("ramRead.range"), QStringLiteral("Invalid RAM transfer range or chunk size"));
    Bytes collected;
    collected.reserve(std::size_t(_len));
    qint64 offset = 0;
    while (offset < _len) {
        reporter.throwIfCancelled();
        // The last chunk may be shorter: a length ten bytes over the limit takes one full read and
        // one of 10.
        const qint64 chunk = std::min(kMaxManipulateLen, _len - offset);
        std::vector<qint64> arg{_start + offset, chunk};
        const auto bytes = co_await _read->bmsCommunicationOnce(std::move(arg));
        if (!bytes || qint64(bytes->size()) != chunk)
            throw TaskFailure(QStringLiteral("ramRead.transfer"), QStringLiteral("RAM read transfer failed"));
        collected.insert(collected.end(), bytes->begin(), bytes->end());
        offset += chunk;
        ConfigData progress;
        // The division is safe from zero because a length of 0 never enters the loop; that case
        // sends nothing and returns empty data with progress 1.0.
        progress.progress = double(offset) / double(_len);
        progress.status = TransferStatus::inProgress;
        reporter.emit(progress);
    }
    ConfigData result;
    result.data = std::move(collected);
    result.progress = 1.0;
    result.status = TransferStatus::success;
    co_return result;
}

Json TaskRamRead::getTaskParameters() const
{
    return Json{{"start", _start}, {"len", _len}, {"maxManipulateLen", kMaxManipulateLen}};
}

Json TaskRamRead::getTaskResult(const ConfigData* result) const
{
    // All three keys are present without a result too, each with a null value.
    Json json = Json::object();
    json["status"] = result ? Json(toStd(transferStatusText(result->status))) : Json();
    json["data"] = result ? Json(toStd(ram_byte_list::text(result->data))) : Json();
    json["errorInfo"] = result ? Json(toStd(result->errorInfo)) : Json();
    return json;
}
