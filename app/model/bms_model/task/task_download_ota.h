#pragma once
// Installs a firmware image over Bluetooth: the image goes to the Bluetooth module over
// its firmware channel, and the module then programs the BMS; the task follows the
// module's reports until it says the BMS runs the new firmware.
#include <memory>

#include "model/bms_model/bms_download_state.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/task/task_base.h"

class ProtocolOtaTimeout;
class ProtocolFlashErase;
class ProtocolFlashWrite;
class ProtocolFlashCheck;

class TaskDownloadOta final : public TaskBase<BmsDownloadState, BmsDownloadState> {
public:
    static constexpr int kPageSize = 1024;
    static constexpr int kPackSize = 128;
    static constexpr int kEraseTries = 5;
    static constexpr int kFollowIntervalMs = 200;
    // The module needs a few seconds per 512 bytes to program the BMS; a module that
    // keeps reporting progress longer than this is taken as hung.
    static constexpr int kFollowLimitMs = 30 * 60 * 1000;

    TaskDownloadOta(BaseCommunication& communication, DownloadData data);
    ~TaskDownloadOta() override;

    QCoro::Task<BmsDownloadState> run(TaskReporter<BmsDownloadState> reporter) override;
    Json getTaskParameters() const override;
    Json getTaskResult(const BmsDownloadState* result) const override;

    const DownloadData& downloadData() const { return _data; }

private:
    DownloadData _data;
    std::unique_ptr<ProtocolOtaTimeout> _timeout;
    std::unique_ptr<ProtocolFlashErase> _erase;
    std::unique_ptr<ProtocolFlashWrite> _write;
    std::unique_ptr<ProtocolFlashCheck> _check;
};
