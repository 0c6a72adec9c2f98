#pragma once
// Installs a firmware image through the BMS's own boot loader (serial and CAN): enter boot
// mode, reconnect at the boot loader's speed, erase page by page, write pack by pack, have
// the image checked, then reconnect at the normal speed. A failure after the speed switch
// brings the link back to the normal speed, so the user can simply try again.
#include <memory>

#include "model/bms_model/bms_download_state.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/task/task_base.h"

class ProtocolGotoBoot;
class ProtocolFlashErase;
class ProtocolFlashWrite;
class ProtocolFlashCheck;
struct DeviceInfo;

class TaskDownload final : public TaskBase<BmsDownloadState, BmsDownloadState> {
public:
    static constexpr int kEraseTries = 5;
    static constexpr int kBootPauseMs = 2000;
    static constexpr int kRestorePauseMs = 5000;

    TaskDownload(BaseCommunication& communication, DownloadData data);
    ~TaskDownload() override;

    QCoro::Task<BmsDownloadState> run(TaskReporter<BmsDownloadState> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const BmsDownloadState* result) const override;

    const DownloadData& downloadData() const { return _data; }

private:
    QCoro::Task<BmsDownloadState> install(TaskReporter<BmsDownloadState> reporter,
                                          std::shared_ptr<DeviceInfo> device, QString normalSpeed);
    QCoro::Task<bool> reconnect(TaskReporter<BmsDownloadState> reporter, std::shared_ptr<DeviceInfo> device,
                                QString speed, int pauseMs);
    QCoro::Task<void> restoreConnection(TaskReporter<BmsDownloadState> reporter, std::shared_ptr<DeviceInfo> device,
                                        QString normalSpeed);

    DownloadData _data;
    bool _bootSpeedSwitched = false;
    std::unique_ptr<ProtocolGotoBoot> _gotoBoot;
    std::unique_ptr<ProtocolFlashErase> _erase;
    std::unique_ptr<ProtocolFlashWrite> _write;
    std::unique_ptr<ProtocolFlashCheck> _check;
};

// Shared by both installation tasks.
namespace download_support {
// (step, percent) with the percentage clamped to 0..100 and truncated.
BmsDownloadState state(UpdateStep step, double percent = 0);
// The flash-write argument list: address, length, then the bytes.
std::vector<qint64> writeArguments(std::uint32_t address, const Bytes& image, std::size_t offset, std::size_t length);
// Throws the "<area>.image" failure when the image cannot be flashed as described.
void requireFlashablePlan(const DownloadData& data, const char* area);
} // namespace download_support
