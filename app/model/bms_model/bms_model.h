#pragma once
// The single owner of the connected BMS. Attached to a transport, it polls the BMS every
// 100 ms with the live-data task, keeps the latest poll result and the battery
// information, hands both to telemetry and broadcasts them. Every device operation is a
// task on its one scheduler; an operation requested while no BMS is attached ends at once
// as cancelled and never reaches a BMS attached later.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include "core/clock.h"
#include "model/bms_model/battery_info.h"
#include "model/bms_model/bms_config_context.h"
#include "model/bms_model/bms_download_state.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/bms_log.h"
#include "model/bms_model/config_availability.h"
#include "model/bms_model/config_data.h"
#include "model/bms_model/dynamic_data.h"
#include "model/bms_model/iot_identity.h"
#include "model/bms_model/iot_status.h"
#include "model/bms_model/live_data_state.h"
#include "model/bms_model/task/battery_info_write_progress.h"
#include "model/bms_model/task/battery_info_write_request.h"
#include "model/bms_model/task/battery_info_write_result.h"
#include "model/bms_model/task/bms_task_scheduler.h"

class BaseCommunication;
class BmsModelTelemetry;

class BmsModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 100;
    // A BMS whose polls have all failed for this long is told to the user as not answering.
    static constexpr Millis kUnansweredAfter{3000};

    // The process-wide model, created at first use and never destroyed.
    static BmsModel& instance();
    // A model of its own (tests, benchmarks); telemetry defaults to the telemetry service.
    explicit BmsModel(BmsModelTelemetry* telemetry = nullptr, QObject* parent = nullptr);
    ~BmsModel() override;

    // Attach: nothing without consent; the same transport again changes nothing; another
    // transport stops the current attach first.
    void init(BaseCommunication* communication);
    // Stop: cancels every task, forgets the device, ends the telemetry session. Harmless
    // when stopped.
    void deinit();
    // Stop, then wait until the task that was running has ended.
    QCoro::Task<void> deinitAndWait();

    // --- operations (each returns at once; the task runs at the next tick) ---------------
    TaskHandle<BatteryInfo, NoProgress> getBatteryInfo(const QString& operation);
    TaskHandle<BatteryInfoWriteResult, BatteryInfoWriteProgress> setBatteryInfo(BatteryInfoWriteRequest request);
    TaskHandle<QString, NoProgress> readIdentity(bool recoverCan);
    // Configuration RAM: reads or writes [start, start + length) in chunks; a write is
    // saved and the BMS restarted ("config.upload" / "config.download", or the pack host's
    // names). bytes: at least length values, each taken modulo 256.
    TaskHandle<ConfigData, ConfigData> getBmsRam(qint64 start, qint64 length, const QString& operation);
    TaskHandle<ConfigData, ConfigData> setBmsRam(qint64 start, qint64 length, std::vector<qint64> bytes,
                                                 const QString& operation);
    TaskHandle<ConfigData, ConfigData> setBmsRam(qint64 start, qint64 length, const Bytes& bytes,
                                                 const QString& operation);
    // Restarts: on success the model forgets the device's data and battery information.
    TaskHandle<bool, NoProgress> setBmsReset();
    TaskHandle<bool, NoProgress> setBmsFactoryReset(const QString& operation);

    // Event log: records from start, at most count, up to the end marker; and clearing it.
    TaskHandle<std::vector<BmsLog>, BmsLog> getBmsLogs(qint64 start, qint64 count, const QString& operation);
    TaskHandle<bool, NoProgress> clearBmsLogs();
    // Control and calibration ("ctrl.*", or the pack host's names).
    TaskHandle<bool, NoProgress> setBmsSerial(const QString& prefix, qint64 serialNumber);
    // Gives the BMS time read back.
    TaskHandle<QDateTime, NoProgress> setBmsTimeCalibration(const QDateTime& time, const QString& operation);
    // 0 mA calibrates the zero offset ("ctrl.currentOffset").
    TaskHandle<bool, NoProgress> setBmsCurrentCalibration(std::int32_t currentMa, const QString& operation);
    // Production tests of the pack host.
    TaskHandle<qint64, NoProgress> setBmsFeatures(qint64 features);
    TaskHandle<qint64, NoProgress> getBmsFeatures();
    TaskHandle<IotIdentity, NoProgress> getBmsIotIdentity();
    TaskHandle<qint64, NoProgress> getBmsCustomFunction(qint64 index);
    TaskHandle<int, NoProgress> getBmsGpsSatellites();
    TaskHandle<IotStatus, NoProgress> getBmsIotStatus();
    // Installs firmware: over Bluetooth through the module (page 1024, pack 128), else
    // through the boot loader with the image's own sizes. Works on its own copy of data.
    // Operation names "ctrl.firmwareDownload.local" and "ctrl.firmwareDownload.cloud".
    TaskHandle<BmsDownloadState, BmsDownloadState> setBmsDownloadFile(const DownloadData& data,
                                                                      const QString& operation);

    // --- state ----------------------------------------------------------------------------
    bool isRunning() const { return _isRunning; }
    int session() const { return _session; }
    int batteryInfoGeneration() const { return _batteryInfoGeneration; }
    bool loadingBatteryInfo() const { return _loadingBatteryInfo; }
    const std::optional<QString>& identityKey() const { return _identityKey; }
    const std::optional<BatteryInfo>& currentBatteryInfo() const { return _currentBatteryInfo; }
    const std::optional<DynamicData>& latestDynamicData() const { return _latestDynamicData; }
    const std::optional<QDateTime>& latestDataTime() const { return _latestDataTime; }
    bool firmwareTransfer() const { return _firmwareTransfer; }
    int pollIntervalMs() const { return _pollIntervalMs; }
    bool hasCommunication() const { return _hasCommunication; }
    BmsTaskScheduler& scheduler() { return _scheduler; }
    // False once every poll of kUnansweredAfter has failed, true again with the next poll
    // that succeeds (and whenever the model is stopped).
    bool answering() const { return _answering; }
    // Polls failed in a row since the last one that succeeded.
    int failedPolls() const { return _failedPolls; }
    // detached while stopped, else unanswered while not answering, else live.
    LiveDataState liveDataState() const { return _liveDataState; }

    // The configuration board type; notifies on changes only.
    const ConfigAvailability& configAvailability() const { return _configAvailability; }
    // "<session>:<battery-information generation>"
    QString configSessionId() const;
    std::optional<int> connectedConfigBoardType() const;
    std::optional<BmsConfigContext> configContext() const;
    // The attached transport's class name while running, else "".
    QString communicationType() const;
    // The last attached transport's count, also after a stop; 0 before the first attach.
    qint64 receivedFrameCount() const;

    // The gate asked by init: preferences loaded and upload consent given. Without one,
    // init asks the gate of the transport it is given.
    void setConsentGate(std::function<bool()> gate) { _consentGate = std::move(gate); }

Q_SIGNALS:
    // Every published poll result (no memory: only what comes after connecting).
    void dynamicDataStream(const DynamicData& data);
    // Every new battery information.
    void batteryInfoStream(const BatteryInfo& info);
    // answering() changed.
    void answeringChanged(bool answering);
    // liveDataState() changed.
    void liveDataStateChanged(LiveDataState state);

private:
    bool consentGiven(const BaseCommunication& communication) const;
    void armPollTimer(int stamp);
    QCoro::Task<void> tick(int stamp);
    void queuePoll();
    void _publishDynamicData(const DynamicData& data);
    void _pollFailed(const TaskFailure& failure, qint64 queuedMs);
    void _setAnswering(bool answering);
    void _updateLiveDataState();
    void _invalidateBatteryInfo();
    void _refreshConfigAvailability();
    // For the operations that restart the BMS: forget its data and battery information.
    void _invalidateAfterRestart();
    void _publishWrittenBatteryInfo(const BatteryInfoWriteRequest& request);
    // The developer log's trace of an operation that no attached BMS could take.
    static void _logNotAttached(const QString& operation);

    // Options of the operations that restart the BMS: on success forget what the model
    // knew of it, unless the model was stopped or re-attached meanwhile.
    template<typename R>
    SubmitOptions<R> forgetAfterRestart()
    {
        SubmitOptions<R> options;
        options.onSuccess = [this, stamp = _session, alive = _alive](const R&) {
            if (*alive && _isRunning && _session == stamp)
                _invalidateAfterRestart();
        };
        return options;
    }

    // Submits the task that makeTask creates on the attached transport; while stopped the
    // task is never created and the handle is cancelled at once.
    template<typename MakeTask>
    auto _submit(const QString& operation, MakeTask makeTask,
                 SubmitOptions<typename std::invoke_result_t<MakeTask>::element_type::Result> options = {})
    {
        using T = typename std::invoke_result_t<MakeTask>::element_type;
        if (!_isRunning || !_communication) {
            _logNotAttached(operation);
            return TaskHandle<typename T::Result, typename T::Progress>::cancelledAtOnce();
        }
        return _scheduler.submit(operation, makeTask(), std::move(options));
    }

    BmsModelTelemetry& _telemetry;
    std::optional<QString> _identityKey;
    int _batteryInfoGeneration = 0;
    bool _loadingBatteryInfo = false;
    std::optional<BatteryInfo> _currentBatteryInfo;
    std::optional<DynamicData> _latestDynamicData;
    std::optional<QDateTime> _latestDataTime;
    bool _firmwareTransfer = false;
    bool _answering = true;
    LiveDataState _liveDataState = LiveDataState::detached;
    int _failedPolls = 0;
    qint64 _failingSinceMs = 0; // when the first poll of the failed run was queued
    ConfigAvailability _configAvailability;
    QMetaObject::Connection _tableSubscription;
    QMetaObject::Connection _reconnectListener;
    int _pollIntervalMs = kPollIntervalMs;
    TimerHandle _pollTimer;
    bool _isRunning = false;
    int _session = 0;
    QPointer<BaseCommunication> _communication;
    bool _hasCommunication = false;
    BmsTaskScheduler _scheduler;
    std::function<bool()> _consentGate;
    // Tells coroutines and callbacks that resume after the model is gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
