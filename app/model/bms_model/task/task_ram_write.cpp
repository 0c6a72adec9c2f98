/*
 * Copies the byte list to the BMS chunk by chunk, then has it saved, then sends the reset. The
 * order matters: transferred bytes are neither saved nor in effect until the later two stages have
 * run. One protocol action serves each stage, all on the same communication object. A stage that
 * fails leaves run as an exception, so a returned result stands for a full pass.
 */
#include "model/bms_model/task/task_ram_write.h"

#include <algorithm>

#include <QLoggingCategory>

#include "model/bms_model/protocol/action/protocol_ram_write.h"
#include "model/bms_model/protocol/action/protocol_reset.h"
#include "model/bms_model/protocol/action/protocol_save_calibration.h"
#include "model/bms_model/task/bms_restart.h"
#include "model/bms_model/task/ram_byte_list.h"
#include "model/bms_model/task/task_execution_base.h"
#include "model/bms_model/task/task_ram_read.h"

namespace {
// Pads to at least four lowercase hex digits: 26 becomes "0x001a".
QString hex4(qint64 address) { return QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')); }
} // namespace

TaskRamWrite::TaskRamWrite(BaseCommunication& communication, std::vector<qint64> bytes, qint64 start, qint64 len)
    : TaskBase(communication), _bytes(std::move(bytes)), _start(start), _len(len),
      _write(std::make_unique<ProtocolRamWrite>(communication)),
      _save(std::make_unique<ProtocolSaveCalibration>(communication)),
      _reset(std::make_unique<ProtocolReset>(communication))
{
}

TaskRamWrite::~TaskRamWrite() = default;

QCoro::Task<ConfigData> TaskRamWrite::run(TaskReporter<ConfigData> reporter)
{
    // Checked before anything is sent. A longer byte list is accepted and its tail ignored. A
    // length of 0 passes too: the loop is then skipped, but the save and the restart still run.
    if (!TaskRamRead::validRange(_start, _len) || qint64(_bytes.size()) < _len)
        throw TaskFailure(QStringLiteral("ramWrite.range"),
                          QStringLiteral("Invalid RAM transfer range, data length or chunk size"));
    qint64 offset = 0;
    while (offset < _len) {
        reporter.throwIfCancelled();
        // For a length of 150 the chunks are 64, 64 and 22 bytes, and the reported progress is
        // 64/150, 128/150 and 1.0.
        const qint64 chunk = std::min(kMaxManipulateLen, _len - offset);
        // The argument is one flat list: address, count, then the count data values.
        std::vector<qint64> arg{_start + offset, chunk};
        arg.insert(arg.end(), _bytes.begin() + offset, _bytes.begin() + offset + chunk);
        const auto written = co_await _write->bmsCommunicationOnce(std::move(arg));
        if (!written || !*written) {
            // The chunks before this one are in the BMS RAM, neither saved nor in effect.
            qCWarning(lcBmsTask).noquote()
                << QStringLiteral("RAM write transfer failed at %1: %2 of %3 bytes from %4 written, not saved")
                       .arg(hex4(_start + offset))
                       .arg(offset)
                       .arg(_len)
                       .arg(hex4(_start));
            throw TaskFailure(QStringLiteral("ramWrite.transfer"), QStringLiteral("RAM write transfer failed"));
        }
        offset += chunk;
        ConfigData progress;
        progress.progress = double(offset) / double(_len);
        progress.status = TransferStatus::inProgress;
        reporter.emit(progress);
    }
    // Last check before the save; from there on, cancellation is noticed again only through the
    // test handed to the restart.
    reporter.throwIfCancelled();

    const auto saved = co_await _save->bmsCommunicationOnce();
    if (!saved || !*saved)
        throw TaskFailure(QStringLiteral("ramWrite.save"), QStringLiteral("Failed to save RAM configuration"));

    TaskFailure resetFailure(QStringLiteral("ramWrite.reset"), QStringLiteral("Failed to reset BMS after RAM write"));
    BmsRestartSend send = [this] { return _reset->bmsCommunicationOnce(); };
    co_await runBmsRestart(std::move(resetFailure), communication(), QStringLiteral("ramWrite"),
                           reporter.cancellationTest(), std::move(send));

    ConfigData result;
    result.progress = 1.0;
    result.status = TransferStatus::success;
    co_return result;
}

Json TaskRamWrite::getTaskParameters() const
{
    // dataLength is the size of the list as given and can exceed len.
    return Json{{"start", _start},
                {"len", _len},
                {"maxManipulateLen", kMaxManipulateLen},
                {"dataLength", _bytes.size()},
                {"data", toStd(ram_byte_list::text(_bytes))}};
}

Json TaskRamWrite::getTaskResult(const ConfigData* result) const
{
    // Without a result the three keys are still present, each holding JSON null.
    Json json = Json::object();
    json["status"] = result ? Json(toStd(transferStatusText(result->status))) : Json();
    json["progress"] = result ? Json(result->progress) : Json();
    json["errorInfo"] = result ? Json(toStd(result->errorInfo)) : Json();
    return json;
}
