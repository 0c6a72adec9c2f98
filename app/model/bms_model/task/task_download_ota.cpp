/*
 * Arms a timeout, erases, sends the image in packs and then polls the check command until it
 * reports success, a failing state or the time limit is passed. Unlike the boot loader
 * installation, it erases with one command at the start address and never reconnects. The polling
 * loop turns each reported state into a progress step, and a cancel leaves it by exception.
 */
#include "model/bms_model/task/task_download_ota.h"

#include <algorithm>

#include <QDateTime>
#include <QDebug>

#include "core/clock.h"
#include "model/bms_model/protocol/action/protocol_flash_check.h"
#include "model/bms_model/protocol/action/protocol_flash_erase.h"
#include "model/bms_model/protocol/action/protocol_flash_write.h"
#include "model/bms_model/protocol/action/protocol_ota_timeout.h"
#include "model/bms_model/task/task_download.h"
#include "model/bms_model/task/task_failure.h"

using download_support::state;

namespace {
QString otaNow() { return Clock::instance().nowUtc().toLocalTime().toString(Qt::ISODateWithMs); }
} // namespace

TaskDownloadOta::TaskDownloadOta(BaseCommunication& communication, DownloadData data)
    : TaskBase(communication),
      _data(std::move(data)),
      _timeout(std::make_unique<ProtocolOtaTimeout>(communication)),
      _erase(std::make_unique<ProtocolFlashErase>(communication)),
      _write(std::make_unique<ProtocolFlashWrite>(communication)),
      _check(std::make_unique<ProtocolFlashCheck>(communication))
{
}

TaskDownloadOta::~TaskDownloadOta() = default;

QCoro::Task<BmsDownloadState> TaskDownloadOta::run(TaskReporter<BmsDownloadState> reporter)
{
    reporter.emit(state(UpdateStep::init));
    download_support::requireFlashablePlan(_data, "ota");
    const Bytes& image = _data.data;
    const std::size_t length = image.size();

    // Integer division drops the remainder: 1300 bytes send 2, and an image below 512 bytes sends
    // 0.
    const bool armed = co_await _timeout->bmsCommunicationOnce(static_cast<qint64>(length / 512));
    if (!armed)
        TaskFailure::raise("ota.timeout", "Failed to configure OTA timeout");
    reporter.emit(state(UpdateStep::eraseBle));

    bool erased = false;
    for (int attempt = 1; attempt <= kEraseTries && !erased; ++attempt) {
        // Checked before each try, so a cancel during the one-second pause prevents the next
        // erase.
        reporter.throwIfCancelled();
        erased = co_await _erase->bmsCommunicationOnce(qint64(_data.startAddress));
        if (!erased && attempt < kEraseTries)
            co_await sleepFor(Millis(1000));
    }
    if (!erased)
        TaskFailure::raise("ota.erase", "Failed to erase BLE flash");

    const auto packSize = static_cast<std::size_t>(_data.packSize);
    for (std::size_t offset = 0; offset < length; offset += packSize) {
        reporter.throwIfCancelled();
        const std::size_t chunk = std::min(packSize, length - offset);
        const std::uint32_t address = _data.startAddress + std::uint32_t(offset);
        // Offsets and lengths only: the deciphered image never goes to a log.
        qDebug().noquote() << otaNow() << ":download data" << address << chunk;
        std::vector<qint64> args = download_support::writeArguments(address, image, offset, chunk);
        const bool written = co_await _write->bmsCommunicationOnce(std::move(args));
        if (!written)
            TaskFailure::raise("ota.write", "Failed to write BLE flash");
        // Counts the bytes sent including this pack: with 1000 bytes, a first pack of 128 reports
        // 12, cut from 12.8.
        reporter.emit(state(UpdateStep::downloadBle, double(offset + chunk) / double(length) * 100.0));
    }

    using E = CrcAndWriteStateEnum;
    // Measured on the steady clock, not the wall clock used for the log lines, so a change of the
    // system time does not move the limit.
    const qint64 followStart = Clock::instance().steadyMs();
    while (!reporter.isCancelled()) {
        // Waits first, so the module gets 200 ms before the first question as well as between
        // later ones.
        co_await sleepFor(Millis(kFollowIntervalMs));
        const auto checked = co_await _check->bmsCommunicationOnce(_data);
        // A single missing reply ends the task; polls are not repeated.
        if (!checked)
            TaskFailure::raise("ota.check", "OTA verification failed");
        qDebug().noquote() << otaNow() << ":CrcAndWriteState" << crcAndWriteStateEnumText(checked->state);
        switch (checked->state) {
        case E::crcWaiting:
        case E::crcRunning:
            reporter.emit(state(UpdateStep::checkCrcBle));
            break;
        case E::crcSuccess:
            reporter.emit(state(UpdateStep::gotoBootMcu));
            // A good checksum is not the end: the loop goes on until writeSuccess, the only state
            // that completes the task.
            break;
        case E::writeWaiting:
        case E::writeRunning:
            // Only this step carries the module's own percentage; the two above report 0.
            reporter.emit(state(UpdateStep::downloadMcu, checked->progress));
            break;
        case E::writeSuccess:
            co_return state(UpdateStep::success, 100);
        default:
            // Takes the failure and timeout states and also any state not named above, whereas the
            // boot loader installation lets an unlisted state pass.
            TaskFailure::raise("ota.check", "OTA verification failed");
        }
        // Tested after the state, so a success in a late poll still counts. The limit of 1,800,000
        // ms allows at most about 9000 polls.
        if (Clock::instance().steadyMs() - followStart > kFollowLimitMs)
            TaskFailure::raise("ota.check", "OTA verification failed");
    }
    // Only a cancel gets here, since the other ways out of the loop return or throw.
    throw TaskCancelled::instance();
}

Json TaskDownloadOta::getTaskParameters() const
{
    // pageSize and mcuType are left out because run does not read them.
    return Json{{"startAddress", _data.startAddress}, {"packSize", _data.packSize}, {"dataLength", _data.data.size()}};
}

Json TaskDownloadOta::getTaskResult(const BmsDownloadState* result) const
{
    Json json = Json::object();
    json["updateStep"] = result ? Json(toStd(updateStepText(result->updateStep))) : Json();
    json["progress"] = result ? Json(result->progress) : Json();
    return json;
}
