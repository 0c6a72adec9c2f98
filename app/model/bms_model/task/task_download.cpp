/*
 * Drives an installation through the boot loader and repairs the link when it fails. run checks
 * the plan and the device and calls install, which does the whole device sequence; run catches
 * whatever install throws, restores the normal speed if needed and rethrows. _bootSpeedSwitched
 * ties the two together: install sets it before the first speed change and clears it after the
 * last reconnect, so run knows whether there is something to undo.
 */
#include "model/bms_model/task/task_download.h"

#include <algorithm>

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/protocol/action/protocol_flash_check.h"
#include "model/bms_model/protocol/action/protocol_flash_erase.h"
#include "model/bms_model/protocol/action/protocol_flash_write.h"
#include "model/bms_model/protocol/action/protocol_goto_boot.h"
#include "model/bms_model/task/task_failure.h"

namespace download_support {

BmsDownloadState state(UpdateStep step, double percent)
{
    return BmsDownloadState{step, static_cast<int>(std::clamp(percent, 0.0, 100.0))};
}

// The caller must keep offset + length within the image, as nothing here checks it. For address
// 4096 and length 3 the list has five entries: 4096, 3 and the three bytes.
std::vector<qint64> writeArguments(std::uint32_t address, const Bytes& image, std::size_t offset, std::size_t length)
{
    std::vector<qint64> args;
    args.reserve(length + 2);
    args.push_back(address);
    args.push_back(static_cast<qint64>(length));
    for (std::size_t i = offset; i < offset + length; ++i)
        args.push_back(image[i]);
    return args;
}

void requireFlashablePlan(const DownloadData& data, const char* area)
{
    const QString error = data.planError();
    // planError answers with text; an empty one means the plan is accepted.
    if (!error.isEmpty())
        throw TaskFailure(QString::fromLatin1(area) + QStringLiteral(".image"),
                          QStringLiteral("Invalid firmware image: ") + error);
}

} // namespace download_support

using download_support::state;

namespace {
bool checkFailed(const std::optional<CrcAndWriteState>& result)
{
    using E = CrcAndWriteStateEnum;
    // No reply counts as failed, just like the five states listed below; any other state passes.
    if (!result)
        return true;
    switch (result->state) {
    case E::crcFailure:
    case E::crcTimeout:
    case E::writeFailure:
    case E::writeTimeout:
    case E::timeOut:
        return true;
    default:
        return false;
    }
}
} // namespace

TaskDownload::TaskDownload(BaseCommunication& communication, DownloadData data)
    : TaskBase(communication),
      _data(std::move(data)),
      _gotoBoot(std::make_unique<ProtocolGotoBoot>(communication)),
      _erase(std::make_unique<ProtocolFlashErase>(communication)),
      _write(std::make_unique<ProtocolFlashWrite>(communication)),
      _check(std::make_unique<ProtocolFlashCheck>(communication))
{
}

TaskDownload::~TaskDownload() = default;

QCoro::Task<BmsDownloadState> TaskDownload::run(TaskReporter<BmsDownloadState> reporter)
{
    reporter.emit(state(UpdateStep::init));
    download_support::requireFlashablePlan(_data, "download");
    std::shared_ptr<DeviceInfo> device = communication().currentDevice();
    // Checked before any traffic, because without a known speed there would be nothing to return
    // to after the boot loader's speed.
    if (!device || !device->speed || device->speed->isEmpty())
        TaskFailure::raise("download.device", "No connected BMS device");
    // A copy, since reconnect overwrites the speed in the shared device record.
    const QString normalSpeed = *device->speed;
    _bootSpeedSwitched = false;
    std::exception_ptr error;
    try {
        BmsDownloadState done = co_await install(reporter, device, normalSpeed);
        co_return done;
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the exception is kept and the recovery
        // runs after it.
        error = std::current_exception();
    }
    if (_bootSpeedSwitched) {
        // Bring the link back to the normal speed so that another attempt can start; a
        // cancelled installation leaves the link as it is.
        if (!reporter.isCancelled()) {
            // A failure of the recovery is dropped, so that the caller sees the error that stopped
            // the installation.
            try {
                // The task's own reporter is not passed on, so the recovery is not tied to its
                // progress and cancellation.
                TaskReporter<BmsDownloadState> quiet({}, {});
                co_await restoreConnection(quiet, device, normalSpeed);
            } catch (...) {
            }
        }
        // Set even if the recovery failed or was skipped, so the shared record does not keep the
        // boot speed.
        device->speed = normalSpeed;
        _bootSpeedSwitched = false;
    }
    // Reached only through the catch block, since success returns inside the try; error is
    // therefore never null here.
    std::rethrow_exception(error);
}

QCoro::Task<BmsDownloadState> TaskDownload::install(TaskReporter<BmsDownloadState> reporter,
                                                    std::shared_ptr<DeviceInfo> device, QString normalSpeed)
{
    const int mcuType = _data.mcuType;
    const auto entered = co_await _gotoBoot->bmsCommunicationOnce(mcuType);
    if (entered != std::optional<bool>(true))
        TaskFailure::raise("download.gotoBoot", "Failed to enter boot mode");
    reporter.throwIfCancelled();

    // Set before the reconnect, not after it: reconnect can fail with the speed already changed,
    // and run must then undo that.
    _bootSpeedSwitched = true;
    const bool atBootSpeed = co_await reconnect(reporter, device, _data.bootBaudRate, kBootPauseMs);
    if (!atBootSpeed)
        TaskFailure::raise("download.bootConnection", "Failed to connect at boot baud rate");
    reporter.throwIfCancelled();

    // The same command again, now at the boot speed, proves that the boot loader answers there
    // before anything is erased.
    const auto handshake = co_await _gotoBoot->bmsCommunicationOnce(mcuType);
    if (handshake != std::optional<bool>(true))
        TaskFailure::raise("download.bootHandshake", "Boot mode handshake failed");

    const Bytes& image = _data.data;
    const std::size_t length = image.size();
    const auto pageSize = static_cast<std::size_t>(_data.pageSize);
    const auto packSize = static_cast<std::size_t>(_data.packSize);
    // All pages are erased before the first write, so no erase can wipe bytes already written. A
    // 2500-byte image with 1024-byte pages gives offsets 0, 1024 and 2048; the partly used last
    // page is erased too.
    for (std::size_t offset = 0; offset < length; offset += pageSize) {
        reporter.throwIfCancelled();
        const qint64 address = qint64(_data.startAddress) + qint64(offset);
        bool erased = false;
        for (int attempt = 1; attempt <= kEraseTries && !erased; ++attempt) {
            erased = co_await _erase->bmsCommunicationOnce(address);
            // There is no pause after the last try, as nothing follows it but the failure.
            if (!erased && attempt < kEraseTries)
                co_await sleepFor(Millis(1000));
        }
        if (!erased)
            TaskFailure::raise("download.erase", "Failed to erase MCU flash");
        // The last page can reach past the image: 3072 of 2500 bytes is 122.88 percent, which
        // state cuts to 100.
        reporter.emit(state(UpdateStep::eraseMcu, double(offset + pageSize) / double(length) * 100.0));
    }

    for (std::size_t offset = 0; offset < length; offset += packSize) {
        reporter.throwIfCancelled();
        // The last pack may be shorter: 300 bytes in packs of 128 go out as 128, 128 and 44.
        // Unlike an erase, a failed write is not repeated.
        const std::size_t chunk = std::min(packSize, length - offset);
        std::vector<qint64> args =
            download_support::writeArguments(_data.startAddress + std::uint32_t(offset), image, offset, chunk);
        const bool written = co_await _write->bmsCommunicationOnce(std::move(args));
        if (!written)
            TaskFailure::raise("download.write", "Failed to write MCU flash");
        reporter.emit(state(UpdateStep::downloadMcu, double(offset + chunk) / double(length) * 100.0));
    }

    reporter.throwIfCancelled();
    reporter.emit(state(UpdateStep::checkMcu));
    const auto checked = co_await _check->bmsCommunicationOnce(_data);
    if (checkFailed(checked))
        TaskFailure::raise("download.check", "MCU flash verification failed");

    co_await restoreConnection(reporter, device, normalSpeed);
    // Cleared only after the reconnect succeeded. If restoreConnection throws, the flag is still
    // set and run makes one more attempt.
    _bootSpeedSwitched = false;
    co_return state(UpdateStep::success, 100);
}

QCoro::Task<void> TaskDownload::restoreConnection(TaskReporter<BmsDownloadState> reporter,
                                                  std::shared_ptr<DeviceInfo> device, QString normalSpeed)
{
    const bool restored = co_await reconnect(reporter, device, normalSpeed, kRestorePauseMs);
    if (!restored)
        TaskFailure::raise("download.restoreConnection", "Failed to restore BMS connection");
}

QCoro::Task<bool> TaskDownload::reconnect(TaskReporter<BmsDownloadState> reporter, std::shared_ptr<DeviceInfo> device,
                                          QString speed, int pauseMs)
{
    BaseCommunication& link = communication();
    // The captures live in the lambda object, not in the coroutine's frame, so that object must
    // stay alive until the steps have finished.
    auto step = [&link, reporter, device, speed, pauseMs]() -> QCoro::Task<bool> {
        reporter.throwIfCancelled();
        // Taken before the speed changes, so disconnect gets the record with the speed the link is
        // using.
        DeviceInfo current = *device;
        co_await link.disconnect(current);
        co_await sleepFor(Millis(pauseMs));
        reporter.throwIfCancelled();
        // Changed only once the link is down; a cancel before this point leaves the record at the
        // old speed.
        device->speed = speed;
        DeviceInfo target = *device;
        const bool connected = co_await link.connect(target);
        // The pause also follows a connect that returned false; that result is handed on only
        // afterwards.
        co_await sleepFor(Millis(1000));
        reporter.throwIfCancelled();
        co_return connected;
    };
    const bool result = co_await link.withExpectedReconnect<bool>(std::move(step));
    co_return result;
}

Json TaskDownload::getTaskParameters() const
{
    // The image appears only by its length, never with its bytes.
    return Json{{"startAddress", _data.startAddress},
                {"pageSize", _data.pageSize},
                {"packSize", _data.packSize},
                {"mcuType", _data.mcuType},
                {"dataLength", _data.data.size()}};
}

Json TaskDownload::getTaskResult(const BmsDownloadState* result) const
{
    Json json = Json::object();
    json["updateStep"] = result ? Json(toStd(updateStepText(result->updateStep))) : Json();
    json["progress"] = result ? Json(result->progress) : Json();
    return json;
}
