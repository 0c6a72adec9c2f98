/*
 * Attaches to one communication at a time and drives it from a timer that re-arms itself: a tick
 * runs the next queued task, or a fresh poll when nothing waits. init starts this loop, deinit
 * ends it, and the operations in between hand their tasks to the scheduler. Poll results feed the
 * cached dynamic data, the battery information, the answering state and the configuration
 * availability. _session changes on attach and detach, _batteryInfoGeneration when the battery
 * information stops applying, so callbacks can recognise a stale result by the number they
 * captured.
 */
#include "model/bms_model/bms_model.h"

#include <QLoggingCategory>

#include "core/exception_text.h"
#include "core/fire_and_forget.h"
#include "model/bms_model/bms_model_telemetry.h"
#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/protocol/action/protocol_log_clear.h"
#include "model/bms_model/task/task_battery_info_read.h"
#include "model/bms_model/task/task_battery_info_write.h"
#include "model/bms_model/task/task_current_calibration.h"
#include "model/bms_model/task/task_custom_function_read.h"
#include "model/bms_model/task/task_dynamic.h"
#include "model/bms_model/task/task_download.h"
#include "model/bms_model/task/task_download_ota.h"
#include "model/bms_model/task/task_factory_reset.h"
#include "model/bms_model/task/task_features_read.h"
#include "model/bms_model/task/task_features_write.h"
#include "model/bms_model/task/task_gps_satellites_read.h"
#include "model/bms_model/task/task_identity_read.h"
#include "model/bms_model/task/task_iot_identity_read.h"
#include "model/bms_model/task/task_iot_status_read.h"
#include "model/bms_model/task/task_log_clear.h"
#include "model/bms_model/task/task_log_read.h"
#include "model/bms_model/task/task_ram_read.h"
#include "model/bms_model/task/task_ram_write.h"
#include "model/bms_model/task/task_reset.h"
#include "model/bms_model/task/task_set_serial.h"
#include "model/bms_model/task/task_time_calibration.h"

Q_LOGGING_CATEGORY(lcBmsModel, "quorvane.bmsmodel")

BmsModel& BmsModel::instance()
{
    // The destructor's deinit does not run for this instance, so a detach at program exit needs an
    // explicit call.
    static BmsModel* model = new BmsModel(); // never destroyed
    return *model;
}

BmsModel::BmsModel(BmsModelTelemetry* telemetry, QObject* parent)
    : QObject(parent), _telemetry(telemetry ? *telemetry : BmsModelTelemetry::thingsBoard())
{
    // The sink holds the telemetry object itself and not this, so that object must outlive the
    // scheduler.
    _scheduler.setOperationLogSink([&telemetry = _telemetry](const QString& type, const Json& record, const QString& op) {
        telemetry.saveOperationLog(type, record, op);
    });
}

// Clearing the shared flag first tells a suspended tick or a late poll callback that the members
// are gone; they hold their own copy of it and test it before they touch the model.
BmsModel::~BmsModel()
{
    *_alive = false;
    if (_isRunning)
        deinit();
}

bool BmsModel::consentGiven(const BaseCommunication& communication) const
{
    // A gate set on the model replaces the communication's own answer; the two are not combined.
    return _consentGate ? _consentGate() : communication.consentGateAllows();
}

void BmsModel::init(BaseCommunication* communication)
{
    // A refusal leaves everything as it is, including an attach that is already running.
    if (!communication || !consentGiven(*communication))
        return;
    if (_isRunning) {
        // Attaching the same communication again keeps the poll loop and the cached data; a
        // different one is detached completely before the new attach begins.
        if (communication == _communication)
            return;
        deinit();
    }
    _communication = communication;
    _hasCommunication = true;
    // The timer chain and the table subscription carry this number. After a re-attach, a tick of
    // the earlier chain finds another _session and ends, so two poll loops do not run side by
    // side.
    const int stamp = ++_session;
    armPollTimer(stamp);
    _isRunning = true;
    // A new device table can change the current device or its connection state, and
    // connectedConfigBoardType depends on both.
    _tableSubscription = QObject::connect(communication, &BaseCommunication::deviceTablePublished, this,
                                          [this, stamp](const DeviceTableSnapshot&) {
                                              if (_isRunning && _session == stamp)
                                                  _refreshConfigAvailability();
                                          });
    _reconnectListener = QObject::connect(communication, &BaseCommunication::reconnectExpectedChanged, this,
                                          [this](bool) { _refreshConfigAvailability(); });
    _refreshConfigAvailability();
    _updateLiveDataState();
}

void BmsModel::deinit()
{
    if (_isRunning)
        QObject::disconnect(_reconnectListener);
    QObject::disconnect(_tableSubscription);
    _tableSubscription = {};
    _reconnectListener = {};
    // Session and running flag change before cancelAll, so poll and firmware callbacks set off by
    // the cancelling find their stamp outdated and leave the state alone.
    ++_session;
    _isRunning = false;
    _scheduler.cancelAll();
    _pollTimer.cancel();
    _identityKey.reset();
    // Turns away the result of a battery information read that was still under way for this
    // device.
    ++_batteryInfoGeneration;
    _loadingBatteryInfo = false;
    _currentBatteryInfo.reset();
    _latestDynamicData.reset();
    _latestDataTime.reset();
    _firmwareTransfer = false;
    _failedPolls = 0;
    // The next attach must not inherit an unanswered state. The live data state still becomes
    // detached, because _isRunning is already false.
    _setAnswering(true);
    _refreshConfigAvailability();
    _updateLiveDataState();
    _telemetry.endDeviceSession();
}

QCoro::Task<void> BmsModel::deinitAndWait()
{
    deinit();
    // Cancelling takes effect at the task's next check, so a task may still be using the
    // communication when deinit returns. Its error is logged and not passed on; with no task
    // running there is nothing to wait for.
    if (auto running = _scheduler.runningFuture()) {
        const auto error = co_await *running;
        if (error)
            qCWarning(lcBmsModel).noquote() << "active task stopped with error: " + exceptionText(error);
    }
}

// A tick arms its successor after its task has ended, so the interval is a pause between tasks and
// not a fixed rate, and a long task does not let ticks overlap.
void BmsModel::armPollTimer(int stamp)
{
    _pollTimer = Clock::instance().schedule(Millis(_pollIntervalMs), [this, stamp] {
        fireAndForget(tick(stamp), "bms poll tick");
    });
}

QCoro::Task<void> BmsModel::tick(int stamp)
{
    if (!_isRunning || _session != stamp)
        co_return; // a stopped or replaced attach lets its timer chain die
    // This can happen after a quick detach and attach: the new session's first tick meets the old
    // session's task while it is still winding down.
    if (_scheduler.isRunning()) {
        armPollTimer(stamp); // a cancelled task has not reached its next check yet
        co_return;
    }
    // The copy lives in the coroutine frame and stays readable after the await even if the model
    // was destroyed meanwhile.
    auto alive = _alive;
    try {
        // Polls give way to queued operations and do not pile up: with three operations waiting,
        // the next three ticks run those and the fourth polls.
        if (!_scheduler.hasPending())
            queuePoll();
        co_await _scheduler.runNext();
    } catch (...) {
        // Task errors end in their outcomes; whatever escapes must not end the poll loop.
        qCWarning(lcBmsModel).noquote() << "poll tick failed: " + exceptionText(std::current_exception());
    }
    // *alive has to be tested first; the short circuit then keeps the members from being read
    // after destruction.
    if (!*alive || !_isRunning || _session != stamp)
        co_return;
    // When the device is gone the model detaches itself and arms no timer, so polling resumes only
    // with a new init.
    if (!_communication || !_communication->currentDevice())
        deinit();
    else
        armPollTimer(stamp);
}

void BmsModel::queuePoll()
{
    const int stamp = _session;
    SubmitOptions<DynamicData> options;
    options.logOperation = false;
    options.routine = true;
    // The scheduler calls this without a context object, so it carries the alive flag itself; the
    // continuation below is tied to the model through then(this, ...).
    options.onSuccess = [this, stamp, alive = _alive](const DynamicData& data) {
        if (*alive && _isRunning && _session == stamp)
            _publishDynamicData(data);
    };
    // Taken before the poll runs, so the time the first failing poll spends waiting for its reply
    // counts as silence too.
    const qint64 queuedMs = Clock::instance().steadyMs();
    auto handle = _scheduler.submit(QStringLiteral("bms.pollDynamicData"), std::make_unique<TaskDynamic>(*_communication),
                                    std::move(options));
    handle.outcome().then(this, [this, stamp, queuedMs](const TaskOutcome<DynamicData>& outcome) {
        if (outcome.isFailed() && _isRunning && _session == stamp)
            _pollFailed(*outcome.failure, queuedMs);
    });
}

void BmsModel::_pollFailed(const TaskFailure& failure, qint64 queuedMs)
{
    // Logged once per run of failures, then only counted: a silent BMS fails every poll.
    if (_failedPolls++ == 0) {
        _failingSinceMs = queuedMs;
        qCWarning(lcBmsModel).noquote() << "poll failed: " + failure.toString() + "; further failures are counted";
    }
    // Elapsed time decides, not the number of failures: one poll that takes kUnansweredAfter to
    // fail is enough, while several quick failures within that span are not. Testing _answering
    // first limits the warning to one per run.
    if (_answering && Clock::instance().steadyMs() - _failingSinceMs >= kUnansweredAfter.count()) {
        qCWarning(lcBmsModel).noquote() << QStringLiteral("the BMS does not answer: %1 polls failed in a row").arg(_failedPolls);
        _setAnswering(false);
    }
}

void BmsModel::_logNotAttached(const QString& operation)
{
    qCInfo(lcBmsModel).noquote() << "operation not run, no BMS attached: " + operation;
}

void BmsModel::_setAnswering(bool answering)
{
    if (_answering == answering)
        return;
    _answering = answering;
    // Slots already read the new _answering here, but _liveDataState keeps its old value until the
    // call below.
    Q_EMIT answeringChanged(answering);
    _updateLiveDataState();
}

void BmsModel::_updateLiveDataState()
{
    // _isRunning must be tested first: deinit leaves _answering true, so with the order reversed a
    // detached model would count as live.
    const LiveDataState state = !_isRunning ? LiveDataState::detached
        : _answering                        ? LiveDataState::live
                                            : LiveDataState::unanswered;
    if (state == _liveDataState)
        return;
    _liveDataState = state;
    Q_EMIT liveDataStateChanged(state);
}

void BmsModel::_publishDynamicData(const DynamicData& data)
{
    if (_failedPolls > 0)
        qCInfo(lcBmsModel).noquote() << QStringLiteral("the BMS answers again after %1 failed polls").arg(_failedPolls);
    _failedPolls = 0;
    const QString serial = data.serial.trimmed();
    // Serial, both versions and the memory map together identify the device, for example
    // "AB12|1.0|2.3|5". New firmware on the same pack therefore counts as a change and discards
    // the battery information.
    const QString key = serial.toUpper() + QLatin1Char('|') + data.version.hardwareVersion.trimmed() + QLatin1Char('|') +
                        data.version.firmwareVersion.trimmed() + QLatin1Char('|') +
                        QString::number(data.version.memoryMap);
    // A poll with a blank serial leaves the identity as it is. The key is assigned after the
    // invalidation because that call resets it; otherwise every poll would look like a new device.
    if (!serial.isEmpty() && key != _identityKey) {
        _invalidateBatteryInfo();
        _identityKey = key;
    }
    // The loading flag keeps later polls from queueing a second read. When a read fails the flag
    // drops, and the next poll with a serial tries again.
    if (!serial.isEmpty() && !_currentBatteryInfo && !_loadingBatteryInfo)
        getBatteryInfo(QStringLiteral("bms.sessionBatteryInfo")); // runs at the next tick
    _telemetry.recordDynamicData(data, _communication->typeName());
    // Data and time are stored before the availability is refreshed and the signals go out, since
    // slots may call configContext, which reads both.
    _latestDynamicData = data;
    _latestDataTime = Clock::instance().nowUtc();
    _refreshConfigAvailability();
    _setAnswering(true);
    Q_EMIT dynamicDataStream(data);
}

TaskHandle<BatteryInfo, NoProgress> BmsModel::getBatteryInfo(const QString& operation)
{
    if (!_isRunning || !_communication)
        return TaskHandle<BatteryInfo, NoProgress>::cancelledAtOnce();
    // This number also covers a detach, because deinit raises it; the callbacks below need no
    // separate session check.
    const int generation = _batteryInfoGeneration;
    _loadingBatteryInfo = true;
    SubmitOptions<BatteryInfo> options;
    options.onSuccess = [this, generation](const BatteryInfo& info) {
        if (generation != _batteryInfoGeneration)
            return; // the device changed meanwhile
        _currentBatteryInfo = info;
        _telemetry.observeBatteryInfo(info);
        Q_EMIT batteryInfoStream(info);
    };
    auto handle = _submit(operation, [this] { return std::make_unique<TaskBatteryInfoRead>(*_communication); },
                          std::move(options));
    // Runs for failure and cancellation as well, so the flag can't stay set after an unsuccessful
    // read. With an outdated generation it is left alone, as it may belong to a newer read.
    handle.outcome().then(this, [this, generation](const TaskOutcome<BatteryInfo>&) {
        if (generation == _batteryInfoGeneration)
            _loadingBatteryInfo = false;
    });
    return handle;
}

TaskHandle<BatteryInfoWriteResult, BatteryInfoWriteProgress> BmsModel::setBatteryInfo(BatteryInfoWriteRequest request)
{
    SubmitOptions<BatteryInfoWriteResult> options;
    options.onSuccess = [this](const BatteryInfoWriteResult& result) { _publishWrittenBatteryInfo(result.batteryInfo); };
    // The factory refers to the local request and moves out of it, so _submit has to call it
    // before returning, and no more than once.
    return _submit(
        QStringLiteral("batteryInfo.write"),
        [this, &request] { return std::make_unique<TaskBatteryInfoWrite>(*_communication, std::move(request)); },
        std::move(options));
}

TaskHandle<QString, NoProgress> BmsModel::readIdentity(bool recoverCan)
{
    SubmitOptions<QString> options;
    options.logOperation = false;
    options.onSuccess = [this](const QString& serial) {
        // The task trims its serial; the poll's may carry blanks. Same rule as the identity key.
        if (_latestDynamicData && _latestDynamicData->serial.trimmed().compare(serial.trimmed(), Qt::CaseInsensitive) != 0) {
            // Another pack answers now, so what was cached belongs to the previous one. The next
            // poll fills the data again and, with the key reset, starts a new battery information
            // read.
            _invalidateBatteryInfo();
            _latestDynamicData.reset();
            _latestDataTime.reset();
            _refreshConfigAvailability();
        }
    };
    return _submit(
        QStringLiteral("pack.readIdentity"),
        [this, recoverCan] { return std::make_unique<TaskIdentityRead>(*_communication, recoverCan); },
        std::move(options));
}

TaskHandle<BmsDownloadState, BmsDownloadState> BmsModel::setBmsDownloadFile(const DownloadData& data,
                                                                            const QString& operation)
{
    using Handle = TaskHandle<BmsDownloadState, BmsDownloadState>;
    // Leaves before _firmwareTransfer is raised, so a call without a BMS does not make the
    // configuration unavailable.
    if (!_isRunning || !_communication)
        return Handle::cancelledAtOnce();
    DownloadData image = data; // the caller's record stays as it was
    const bool overBluetooth = _communication->typeName() == QLatin1String("BleCommunication");
    // While this is set, connectedConfigBoardType and configContext return nothing. It covers the
    // time in the queue as well as the transfer itself.
    _firmwareTransfer = true;
    _refreshConfigAvailability();
    SubmitOptions<BmsDownloadState> options;
    options.onSuccess = [this](const BmsDownloadState&) { _invalidateAfterRestart(); };
    Handle handle = [&]() -> Handle {
        if (overBluetooth) {
            // Over Bluetooth the task's own sizes replace the ones in the copied image; on other
            // links the caller's sizes are used.
            image.pageSize = TaskDownloadOta::kPageSize;
            image.packSize = TaskDownloadOta::kPackSize;
            return _submit(
                operation,
                [this, &image] { return std::make_unique<TaskDownloadOta>(*_communication, std::move(image)); },
                std::move(options));
        }
        return _submit(
            operation, [this, &image] { return std::make_unique<TaskDownload>(*_communication, std::move(image)); },
            std::move(options));
    }();
    const int session = _session;
    // Success, failure and cancellation all end the block. The session test keeps a late outcome
    // from clearing the flag of a transfer begun after a re-attach.
    handle.outcome().then(this, [this, session](const TaskOutcome<BmsDownloadState>&) {
        if (session != _session)
            return;
        _firmwareTransfer = false;
        _refreshConfigAvailability();
    });
    return handle;
}

TaskHandle<ConfigData, ConfigData> BmsModel::getBmsRam(qint64 start, qint64 length, const QString& operation)
{
    return _submit(operation,
                   [this, start, length] { return std::make_unique<TaskRamRead>(*_communication, start, length); });
}

TaskHandle<ConfigData, ConfigData> BmsModel::setBmsRam(qint64 start, qint64 length, std::vector<qint64> bytes,
                                                       const QString& operation)
{
    // Passes the same forgetAfterRestart options as the two resets, whereas getBmsRam passes none.
    return _submit(
        operation,
        [this, start, length, &bytes] {
            return std::make_unique<TaskRamWrite>(*_communication, std::move(bytes), start, length);
        },
        forgetAfterRestart<ConfigData>());
}

TaskHandle<ConfigData, ConfigData> BmsModel::setBmsRam(qint64 start, qint64 length, const Bytes& bytes,
                                                       const QString& operation)
{
    return setBmsRam(start, length, std::vector<qint64>(bytes.begin(), bytes.end()), operation);
}

TaskHandle<bool, NoProgress> BmsModel::setBmsReset()
{
    return _submit(QStringLiteral("ctrl.reset"), [this] { return std::make_unique<TaskReset>(*_communication); },
                   forgetAfterRestart<bool>());
}

TaskHandle<bool, NoProgress> BmsModel::setBmsFactoryReset(const QString& operation)
{
    return _submit(operation, [this] { return std::make_unique<TaskFactoryReset>(*_communication); },
                   forgetAfterRestart<bool>());
}

TaskHandle<std::vector<BmsLog>, BmsLog> BmsModel::getBmsLogs(qint64 start, qint64 count, const QString& operation)
{
    return _submit(operation,
                   [this, start, count] { return std::make_unique<TaskLogRead>(*_communication, start, count); });
}

TaskHandle<bool, NoProgress> BmsModel::clearBmsLogs()
{
    return _submit(QStringLiteral("log.clear"), [this] {
        return std::make_unique<TaskLogClear>(*_communication, std::make_unique<ProtocolLogClear>(*_communication));
    });
}

TaskHandle<bool, NoProgress> BmsModel::setBmsSerial(const QString& prefix, qint64 serialNumber)
{
    // prefix belongs to the caller and is held by reference, so this factory too must run before
    // _submit returns.
    return _submit(QStringLiteral("ctrl.serialNumber"), [this, &prefix, serialNumber] {
        return std::make_unique<TaskSetSerial>(*_communication, prefix, serialNumber);
    });
}

TaskHandle<QDateTime, NoProgress> BmsModel::setBmsTimeCalibration(const QDateTime& time, const QString& operation)
{
    return _submit(operation, [this, &time] { return std::make_unique<TaskTimeCalibration>(*_communication, time); });
}

TaskHandle<bool, NoProgress> BmsModel::setBmsCurrentCalibration(std::int32_t currentMa, const QString& operation)
{
    return _submit(operation, [this, currentMa] {
        return std::make_unique<TaskCurrentCalibration>(*_communication, currentMa);
    });
}

TaskHandle<qint64, NoProgress> BmsModel::setBmsFeatures(qint64 features)
{
    return _submit(QStringLiteral("pack.features.write"),
                   [this, features] { return std::make_unique<TaskFeaturesWrite>(*_communication, features); });
}

TaskHandle<qint64, NoProgress> BmsModel::getBmsFeatures()
{
    return _submit(QStringLiteral("pack.features.read"),
                   [this] { return std::make_unique<TaskFeaturesRead>(*_communication); });
}

TaskHandle<IotIdentity, NoProgress> BmsModel::getBmsIotIdentity()
{
    return _submit(QStringLiteral("pack.iotIdentity"),
                   [this] { return std::make_unique<TaskIotIdentityRead>(*_communication); });
}

TaskHandle<qint64, NoProgress> BmsModel::getBmsCustomFunction(qint64 index)
{
    return _submit(QStringLiteral("pack.customFunction"),
                   [this, index] { return std::make_unique<TaskCustomFunctionRead>(*_communication, index); });
}

TaskHandle<int, NoProgress> BmsModel::getBmsGpsSatellites()
{
    return _submit(QStringLiteral("pack.gpsSatellites"),
                   [this] { return std::make_unique<TaskGpsSatellitesRead>(*_communication); });
}

TaskHandle<IotStatus, NoProgress> BmsModel::getBmsIotStatus()
{
    return _submit(QStringLiteral("pack.iotStatus"),
                   [this] { return std::make_unique<TaskIotStatusRead>(*_communication); });
}

void BmsModel::_publishWrittenBatteryInfo(const BatteryInfoWriteRequest& request)
{
    const QString shownModel = _currentBatteryInfo ? _currentBatteryInfo->bmsModel.trimmed().toUpper() : QString();
    // Case and outer blanks do not count: "ab-1 " and "AB-1" are the same model. A different one
    // changes configSessionId, so sameDevice rejects contexts built earlier; with nothing cached,
    // any non-blank model counts as different.
    if (shownModel != request.bmsModel.trimmed().toUpper())
        ++_batteryInfoGeneration; // a new configuration session id
    BatteryInfo info;
    info.bmsModel = request.bmsModel;
    info.manufacturer = request.manufacturer;
    info.batteryModel = request.batteryModel;
    info.productionTime = request.productionTime;
    // Without extended support the lot number and serial keep their defaults, even when the
    // request carries values for them.
    if (request.supportsExtendedInfo) {
        info.productionLotNumber = request.productionLotNumber;
        info.batterySerial = request.batterySerial;
    }
    // The pack information is taken over from the cached record; a write would otherwise blank it
    // for everyone who listens to the stream.
    if (_currentBatteryInfo)
        info.batteryPackInfo = _currentBatteryInfo->batteryPackInfo;
    _currentBatteryInfo = info;
    _telemetry.observeBatteryInfo(info);
    Q_EMIT batteryInfoStream(info);
}

void BmsModel::_invalidateBatteryInfo()
{
    // The new number rejects a read still under way, the cleared key makes the next poll with a
    // serial count as a new device even if the same one answers, and the cleared flag lets that
    // poll queue a fresh read.
    ++_batteryInfoGeneration;
    _identityKey.reset();
    _loadingBatteryInfo = false;
    _currentBatteryInfo.reset();
    _telemetry.invalidateDeviceRegistration();
}

// The session and its polling go on, but the configuration stays unavailable until a new poll
// delivers the versions and memory map again.
void BmsModel::_invalidateAfterRestart()
{
    _latestDynamicData.reset();
    _latestDataTime.reset();
    _invalidateBatteryInfo();
    _refreshConfigAvailability();
}

void BmsModel::_refreshConfigAvailability() { _configAvailability.setValue(connectedConfigBoardType()); }

QString BmsModel::configSessionId() const
{
    // "3:7" becomes "3:8" when the battery information is invalidated. Attach and detach both
    // raise the first number, so it does not count connections.
    return QString::number(_session) + QLatin1Char(':') + QString::number(_batteryInfoGeneration);
}

std::optional<int> BmsModel::connectedConfigBoardType() const
{
    // An expected reconnect blocks access even while a device is still listed as connected,
    // because the data at hand predates the reconnect.
    if (!_isRunning || _firmwareTransfer || !_communication || _communication->expectedReconnects() >= 1)
        return std::nullopt;
    const auto device = _communication->currentDevice();
    if (!device || device->state != CommunicationState::connected || !_latestDynamicData)
        return std::nullopt;
    const int memoryMap = _latestDynamicData->version.memoryMap;
    if (memoryMap > 0)
        return memoryMap;
    return std::nullopt;
}

// Asks for more than connectedConfigBoardType: a serial, a poll time and a model as well. The
// model comes from the battery information, so after an attach the availability can already show a
// board type while this still returns nothing.
std::optional<BmsConfigContext> BmsModel::configContext() const
{
    if (!_isRunning || _firmwareTransfer || !_communication || _communication->expectedReconnects() >= 1)
        return std::nullopt;
    const auto device = _communication->currentDevice();
    if (!device || device->state != CommunicationState::connected || !_latestDynamicData || !_latestDataTime)
        return std::nullopt;
    const QString model = _currentBatteryInfo ? _currentBatteryInfo->bmsModel.trimmed().toUpper() : QString();
    const QString serial = _latestDynamicData->serial.trimmed();
    const int memoryMap = _latestDynamicData->version.memoryMap;
    if (model.isEmpty() || serial.isEmpty() || memoryMap <= 0)
        return std::nullopt;
    BmsConfigContext context;
    context.sessionId = configSessionId();
    context.model = model;
    // Upper case keeps sameDevice from taking another spelling for another device; the versions
    // stay as received, since it does not compare them.
    context.serialNumber = serial.toUpper();
    context.boardType = memoryMap;
    context.hardwareVersion = _latestDynamicData->version.hardwareVersion;
    context.softwareVersion = _latestDynamicData->version.firmwareVersion;
    // The time of the poll and not of this call, so isFresh measures the age of the data.
    context.capturedAt = *_latestDataTime;
    return context;
}

QString BmsModel::communicationType() const
{
    if (!_isRunning || !_communication)
        return {};
    return _communication->typeName();
}

// Does not test _isRunning, unlike communicationType: after a detach it still asks the
// communication that was attached last.
qint64 BmsModel::receivedFrameCount() const
{
    return _communication ? _communication->receivedFrameCount() : 0;
}
