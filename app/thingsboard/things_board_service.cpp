/*
 * Turns samples, battery information and operation logs of the connected BMS into stored records
 * and a device registration, and starts the passes that upload them. The device-model calls change
 * in-memory state at once and spawn coroutines, which wait for init(), take _dataLock, write to
 * the store and then ask for a pass. Work that waits remembers _collectionGeneration or
 * _sessionGeneration and compares it afterwards, so a switch-off or a change of device stops it.
 * _stateLock is taken before _dataLock, and syncPendingTelemetry() is awaited only with _dataLock
 * free, because it takes that lock itself.
 */
#include "thingsboard/things_board_service.h"

#include <algorithm>

#include <QLoggingCategory>

#include "core/deployment_settings.h"
#include "core/fire_and_forget.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "thingsboard/telemetry_mapper.h"

Q_LOGGING_CATEGORY(lcTelemetry, "quorvane.telemetry")

QCoro::Task<void> ThingsBoardService::_awaitCompletion(Completion completion)
{
    // The completion is taken by value: the optional it was read from may be reset or replaced
    // during this wait.
    const std::exception_ptr error = co_await completion;
    if (error)
        std::rethrow_exception(error);
}

namespace {
QString normalizedSerial(const QString& serial) { return serial.trimmed().toUpper(); }

QString serviceErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

ThingsBoardService& ThingsBoardService::instance()
{
    // Built on the first call, so the deployment settings are read for the gateway once, at that
    // moment.
    static ThingsBoardService service(std::make_unique<SqliteTelemetryStore>(),
                                      std::make_unique<GatewayClient>(GatewayConfig::fromSettings(DeploymentSettings::instance())));
    return service;
}

ThingsBoardService::ThingsBoardService(std::unique_ptr<TelemetryStore> store, std::unique_ptr<GatewayClient> gateway)
    : _store(std::move(store)), _gateway(std::move(gateway)), _upload(*_store, *_gateway)
{
}

// The timer's callback holds this, so it must not fire once the service is gone.
ThingsBoardService::~ThingsBoardService() { _syncTimer.cancel(); }

void ThingsBoardService::_spawn(QCoro::Task<void> task, const char* what)
{
    // Counted before the task is wrapped, so idle() is false from the moment the work is handed
    // over.
    ++_inFlight;
    fireAndForget(_tracked(std::move(task)), what);
}

QCoro::Task<void> ThingsBoardService::_tracked(QCoro::Task<void> task)
{
    // A destructor does the counting down, so a task that ends with an exception is counted out as
    // well.
    struct Done {
        int& count;
        ~Done() { --count; }
    } done{_inFlight};
    co_await std::move(task);
}

// ---- switching and start-up ----

QCoro::Task<void> ThingsBoardService::initializeWithConsent(bool enabled)
{
    // The flag has to be set before init(), because _initialize() decides by it whether to load or
    // to wipe the buffer. A failed start empties _initialization, so the next call comes through
    // here again.
    if (!_initialization) {
        _collectionEnabled = enabled;
        co_await init();
    } else {
        co_await setCollectionEnabled(enabled);
    }
}

QCoro::Task<void> ThingsBoardService::setCollectionEnabled(bool enabled)
{
    if (!enabled) {
        // Before the first wait: no record is taken from here on.
        _collectionEnabled = false;
        // Work already waiting carries the old number and stays cancelled even if collection comes
        // back on: a save begun at generation 0 finds 1 after this step, and switching on does not
        // set it back.
        ++_collectionGeneration;
        _syncTimer.cancel();
    }
    {
        // Held over the whole switch, so an off and an on in quick succession run one after the
        // other and the wipe of the first cannot remove data taken after the second.
        auto stateGuard = co_await _stateLock.lock();
        co_await init();
        auto dataGuard = co_await _dataLock.lock();
        if (enabled) {
            _collectionEnabled = true;
            _startSyncTimer();
        } else {
            // Memory is emptied before the store is waited for. Collection is already off, so the
            // device-model calls put nothing back meanwhile.
            _upload.clear();
            _forgetCurrentRegistration();
            endDeviceSession();
            co_await _store->clearUploadData();
        }
    }
    if (enabled && _collectionEnabled)
        _spawn(syncPendingTelemetry(), "telemetry upload");
}

QCoro::Task<void> ThingsBoardService::init()
{
    // Also set after a successful start, so later calls wait on a finished completion and the
    // store is opened once.
    if (_initialization) {
        co_await _awaitCompletion(*_initialization);
        co_return;
    }
    Completion current;
    _initialization = current;
    std::exception_ptr error;
    try {
        co_await _initialize();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // A failed attempt is removed before its waiters wake, so one that calls init() again
        // starts a new attempt instead of getting the old failure.
        if (_initialization && *_initialization == current)
            _initialization.reset();
        _collectionEnabled = false;
    }
    current.complete(error);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> ThingsBoardService::_initialize()
{
    co_await _store->initialize();
    if (_collectionEnabled) {
        const std::vector<DeviceRegistration> stored = co_await _store->loadDeviceRegistrations();
        for (const DeviceRegistration& registration : stored) {
            SerialSyncState& state = _upload.state(registration.serialNumber());
            // A sample may have arrived while the store was loading, and its registration is newer
            // than the stored one. The buffered copy is still the stored one, since saves wait for
            // init().
            if (!state.registration)
                state.registration = registration;
            state.buffered = registration;
        }
        _startSyncTimer();
        // Must be spawned, not awaited: the pass waits for init(), which cannot complete before
        // this function returns.
        _spawn(syncPendingTelemetry(), "telemetry upload");
    } else {
        // Also reached when setCollectionEnabled(true) is what starts the service, because it
        // raises the flag only after init().
        co_await _store->clearUploadData();
    }
}

void ThingsBoardService::stopSyncing()
{
    // Set before the abort, so a pass that wakes from its aborted request already finds that it
    // may not go on. Records are still saved afterwards; only uploading ends.
    _syncStopped = true;
    _syncTimer.cancel();
    // A pass waiting on the gateway would hold the quit until its answer or its time-out;
    // what it was sending stays buffered for the next start.
    _gateway->abortRequests();
}

void ThingsBoardService::_startSyncTimer()
{
    // At most one timer is pending, however often this is called.
    _syncTimer.cancel();
    if (!_collectionEnabled || _syncStopped)
        return;
    _syncTimer = Clock::instance().schedule(kSyncInterval, [this] { _onSyncTick(); });
}

void ThingsBoardService::_onSyncTick()
{
    _startSyncTimer(); // periodic: re-armed first, so a slow pass does not shift the beat
    _spawn(syncPendingTelemetry(), "telemetry upload");
}

// ---- device model inputs ----

void ThingsBoardService::recordDynamicData(const DynamicData& data, const QString& communicationType)
{
    if (!_collectionEnabled)
        return;
    // " ab12 " and "AB12" are one device; the trimmed upper-case form is the key used from here
    // on.
    const QString serial = normalizedSerial(data.serial);
    if (serial.isEmpty())
        return;
    if (!_activeSerial || *_activeSerial != serial) {
        // Operations logged before the serial was known are kept for this device. The call also
        // clears _lastRecordedData, so the first sample of a new device is recorded whatever its
        // values and reaches the flush below.
        _endDeviceSession(true);
    } else if (_latestData) {
        // Other firmware or hardware under the same serial makes the battery information stale, so
        // no registration is live until observeBatteryInfo() delivers it again.
        if (data.version.firmwareVersion.trimmed() != _latestData->version.firmwareVersion.trimmed()
            || data.version.hardwareVersion.trimmed() != _latestData->version.hardwareVersion.trimmed())
            invalidateDeviceRegistration();
    }
    // The registration takes from a sample only what identifies the device.
    if (!_latestData || communicationType != _communicationType || data.serial != _latestData->serial
        || !(data.version == _latestData->version) || data.cellVoltage().size() != _latestData->cellVoltage().size()
        || data.temperature().size() != _latestData->temperature().size())
        _forgetCurrentRegistration();
    // All three are set before the call that follows, which builds the registration from them.
    _activeSerial = serial;
    _latestData = data;
    _communicationType = communicationType;
    _observeCurrentRegistration();

    // The comparison is with the last recorded sample, not the last seen, so slow drift adds up:
    // at a 200 mA threshold, 0 then 150 makes no record, but 300 does. The registration above is
    // observed for every sample regardless.
    if (!_changePolicy.shouldRecord(data, _lastRecordedData))
        return;
    _lastRecordedData = data;
    std::optional<qint64> sampleTime;
    if (data.time.isValid())
        sampleTime = data.time.toMSecsSinceEpoch();
    const qint64 timestamp = _nextTelemetryTimestamp(sampleTime);
    _spawn(_saveRecord(TelemetryRecord(serial, timestamp, TelemetryRecord::kDynamic,
                                       TelemetryMapper::dynamicData(data, communicationType))),
           "telemetry record");
    _flushDeferredOperations(serial);
}

void ThingsBoardService::_flushDeferredOperations(const QString& serial)
{
    // The queue is emptied before any save starts, so each operation is filed once. It keeps the
    // time at which it was logged, not that of the sample that brought the serial.
    std::deque<DeferredOperation> deferred = std::exchange(_deferredOperations, {});
    for (DeferredOperation& op : deferred) {
        _spawn(_saveRecord(TelemetryRecord(serial, op.timestamp, TelemetryRecord::kOperation, std::move(op.telemetry))),
               "telemetry record");
    }
}

void ThingsBoardService::observeBatteryInfo(const BatteryInfo& info)
{
    if (!_collectionEnabled)
        return;
    // Without a sample yet this is only kept; the next sample builds the registration from it.
    _batteryInfo = info;
    _forgetCurrentRegistration();
    _observeCurrentRegistration();
}

void ThingsBoardService::invalidateDeviceRegistration()
{
    // Tells an ensureDeviceRegistration() that is waiting that the device it was called for may
    // have changed.
    ++_sessionGeneration;
    _batteryInfo.reset();
    _forgetCurrentRegistration();
    if (_activeSerial) {
        if (SerialSyncState* state = _upload.find(*_activeSerial)) {
            state->pendingOrder.reset();
            state->forgetSynced();
        }
    }
}

void ThingsBoardService::endDeviceSession() { _endDeviceSession(false); }

void ThingsBoardService::_endDeviceSession(bool keepDeferred)
{
    // Comes first because it finds the serial's upload state through _activeSerial, which is reset
    // next.
    invalidateDeviceRegistration();
    _activeSerial.reset();
    _latestData.reset();
    _lastRecordedData.reset();
    _communicationType.clear();
    if (!keepDeferred)
        _deferredOperations.clear();
}

void ThingsBoardService::saveOperationLog(const QString& communicationType, const Json& log, const QString& operation)
{
    if (!_collectionEnabled)
        return;
    const qint64 timestamp = _nextTelemetryTimestamp();
    // Timestamps do not repeat within a run, so neither do the ids: "Reset" logged twice at 1000
    // gives "1000-reset" and "1001-reset".
    const QString eventId = QString::number(timestamp) + QLatin1Char('-') + operation.toLower();
    // The user is read now, so the record names whoever was signed in at the operation, not at the
    // upload.
    Json telemetry = TelemetryMapper::operation(communicationType, log, eventId, operation, _currentUserInfo());
    if (_activeSerial) {
        _spawn(_saveRecord(TelemetryRecord(*_activeSerial, timestamp, TelemetryRecord::kOperation, std::move(telemetry))),
               "telemetry record");
        return;
    }
    // Dropping the oldest before adding keeps the queue at 100 entries: the 101st operation pushes
    // out the first.
    if (_deferredOperations.size() >= static_cast<std::size_t>(kMaxDeferredOperations))
        _deferredOperations.pop_front();
    _deferredOperations.push_back(DeferredOperation{timestamp, std::move(telemetry)});
}

std::optional<Json> ThingsBoardService::_currentUserInfo() const
{
    if (!_currentUser)
        return std::nullopt;
    return _currentUser();
}

// Gives strictly rising times across all serials and record kinds. After 5000, a sample stamped
// 4990 becomes 5001.
qint64 ThingsBoardService::_nextTelemetryTimestamp(std::optional<qint64> candidate)
{
    qint64 value = candidate ? *candidate : Clock::instance().nowUtc().toMSecsSinceEpoch();
    if (value <= _lastTimestamp)
        value = _lastTimestamp + 1;
    _lastTimestamp = value;
    return value;
}

// ---- registrations ----

bool ThingsBoardService::_hasLiveRegistration(const QString& serial) const
{
    // After an invalidation the battery information is empty, so a registration left in the upload
    // state does not count as live until the device has been read again.
    if (!_activeSerial || *_activeSerial != serial || !_latestData || !_batteryInfo)
        return false;
    const DeviceRegistration* registration = _upload.registration(serial);
    if (!registration || !registration->isComplete())
        return false;
    return normalizedSerial(_batteryInfo->bmsModel) == registration->model();
}

void ThingsBoardService::_forgetCurrentRegistration()
{
    _currentRegistration.reset();
    _currentRegistrationStored = false;
}

void ThingsBoardService::_observeCurrentRegistration()
{
    if (!_latestData || !_batteryInfo)
        return;
    if (!_currentRegistration)
        _currentRegistration = DeviceRegistration::fromBmsData(*_batteryInfo, _communicationType, *_latestData);
    const DeviceRegistration& registration = *_currentRegistration;
    if (!registration.isComplete())
        return;
    const QString serial = registration.serialNumber();
    SerialSyncState& state = _upload.state(serial);
    // Nothing but this function replaces a registration, and every emptying of the serial states
    // forgets the current registration: while it is stored, it is still the state's.
    const bool changed = !(_currentRegistrationStored && state.registration)
        && (!state.registration || !state.registration->hasSameSnapshot(registration));
    // An unchanged registration is numbered only if it still stands at 0, such as one loaded from
    // the store and now seen live. Each change adds one more.
    if (changed || state.revision == 0)
        ++state.revision;
    if (changed)
        state.registration = registration;
    _currentRegistrationStored = true;

    if (state.isSynced(registration))
        return; // the gateway already has it

    // Read before markPending(), so that further samples of an unchanged, already pending
    // registration start no new save and leave its back-off alone.
    const bool wasPending = state.pendingOrder.has_value();
    _upload.markPending(state);
    if (changed || !wasPending) {
        state.clearBackoff();
        _spawn(_saveRegistrationAndSync(serial), "telemetry registration");
    }
}

QCoro::Task<void> ThingsBoardService::_saveRegistrationAndSync(QString serial)
{
    const int generation = _collectionGeneration;
    try {
        if (!_canCollect(generation))
            co_return;
        co_await init();
        {
            auto guard = co_await _dataLock.lock();
            // Checked again under the lock, because the device or the consent may have changed
            // during both waits.
            if (_canCollect(generation) && _hasLiveRegistration(serial)) {
                // A copy, since a new sample may replace the registration in the upload state
                // while the store is writing.
                const DeviceRegistration registration = *_upload.registration(serial);
                co_await _upload.bufferRegistration(registration);
            }
        }
        // The guard is gone by now; held across this wait, it would block the pass that is waited
        // for.
        if (_canCollect(generation))
            co_await syncPendingTelemetry();
    } catch (const std::exception& e) {
        qCWarning(lcTelemetry).noquote() << QStringLiteral("保存 ThingsBoard 设备信息失败: ") + serviceErrorText(e);
    }
}

QCoro::Task<void> ThingsBoardService::_saveRecord(TelemetryRecord record)
{
    const int generation = _collectionGeneration;
    try {
        if (!_canCollect(generation))
            co_return;
        co_await init();
        {
            auto guard = co_await _dataLock.lock();
            if (!_canCollect(generation))
                co_return;
            // If collection is switched off during this write, the wipe waits for _dataLock and
            // then removes the record too.
            co_await _store->addRecord(record);
            const DeviceRegistration* registration = _upload.registration(record.serialNumber);
            if (_canCollect(generation) && registration && registration->isComplete()) {
                const DeviceRegistration copy = *registration;
                co_await _upload.bufferRegistration(copy);
            }
        }
        // A serial that backs off is not tried before its time: the sync timer's pass, or the
        // first record after that time, takes it up.
        const SerialSyncState* state = _upload.find(record.serialNumber);
        if (_canCollect(generation) && !(state && state->backingOff(Clock::instance().nowUtc())))
            _spawn(syncPendingTelemetry(), "telemetry upload");
    } catch (const std::exception& e) {
        qCWarning(lcTelemetry).noquote() << QStringLiteral("保存 ThingsBoard 本地遥测失败: ") + serviceErrorText(e);
    }
}

// ---- upload ----

QCoro::Task<void> ThingsBoardService::syncPendingTelemetry()
{
    const int generation = _collectionGeneration;
    if (!_canCollect(generation) || _syncStopped)
        co_return;
    // A pass that has not started yet will see everything this request was made for.
    if (_queuedPass && _queuedPassGeneration == generation) {
        // During a pass of 70 s, the tick at 30 s queues a pass and the tick at 60 s joins it, so
        // one follows, not two.
        co_await _awaitCompletion(*_queuedPass);
        co_return;
    }
    Completion pass;
    _queuedPass = pass;
    _queuedPassGeneration = generation;
    // Removes only its own entry: once this pass runs, or the generation changes, the slot may
    // belong to a later pass. The second call below covers a failure before the pass got to run.
    const auto dequeue = [&] {
        if (_queuedPass && *_queuedPass == pass)
            _queuedPass.reset();
    };
    std::exception_ptr error;
    try {
        co_await init();
        auto guard = co_await _dataLock.lock();
        // Running from here on: the next request queues the next pass.
        dequeue();
        auto passing = _upload.runPass(_pass(generation));
        co_await std::move(passing);
    } catch (...) {
        error = std::current_exception();
    }
    dequeue();
    // Requests that joined get the same outcome, and they wake after _dataLock has been released.
    pass.complete(error);
    if (error)
        std::rethrow_exception(error);
}

TelemetryUploader::Pass ThingsBoardService::_pass(int generation)
{
    // The generation is fixed, but the rest is read at each call, so a running pass notices a
    // switch-off, a stop or a change of device at its next question.
    return {.going = [this, generation] { return _canCollect(generation) && !_syncStopped; },
            .live = [this](const QString& serial) { return _hasLiveRegistration(serial); },
            .session = [this] { return _sessionGeneration; }};
}

// ---- registration check for firmware offers ----

void ThingsBoardService::_requireCurrentRegistration(const DeviceRegistration& registration, int generation) const
{
    if (!_canCollect(generation))
        throw GatewayException(403, QStringLiteral("COLLECTION_DISABLED"),
                               QStringLiteral("BMS cloud upload consent is not active"));
    const QString serial = registration.serialNumber();
    // The live check comes first because it guarantees that the registration pointers used after
    // it are not null.
    const bool matches = _hasLiveRegistration(serial)
        && _upload.registration(serial)->identityKey() == registration.identityKey()
        && _upload.registration(serial)->hardwareVersion() == registration.hardwareVersion();
    if (!matches)
        throw GatewayException(409, QStringLiteral("REGISTRATION_CHANGED"),
                               QStringLiteral("BMS identity changed; read the current device again"));
}

QCoro::Task<void> ThingsBoardService::ensureDeviceRegistration(DeviceRegistration registration)
{
    const int generation = _collectionGeneration;
    const int session = _sessionGeneration;
    const QString serial = registration.serialNumber();
    const auto sessionChanged = [] {
        return GatewayException(409, QStringLiteral("REGISTRATION_CHANGED"),
                                QStringLiteral("BMS session changed; read the current device again"));
    };
    _requireCurrentRegistration(registration, generation);
    co_await init();
    auto guard = co_await _dataLock.lock();
    // The first check refuses without waiting; this one repeats it because init() and the lock may
    // have taken long.
    _requireCurrentRegistration(registration, generation);
    // A device that was disconnected and read again passes the identity check, but its session
    // number has moved on.
    if (_sessionGeneration != session)
        throw sessionChanged();

    const auto unchanged = [&] { return _canCollect(generation) && _sessionGeneration == session; };
    try {
        auto syncing = _upload.syncLiveRegistration(serial, _pass(generation));
        co_await std::move(syncing);
        _requireCurrentRegistration(registration, generation);
        // Returning without an exception is not enough: the newest revision must be the synced
        // one, even if it appeared during the upload.
        const SerialSyncState* state = _upload.find(serial);
        if (_sessionGeneration != session || !state || !state->syncedCurrentRevision())
            throw sessionChanged();
    } catch (const GatewayException& e) {
        // A changed registration is no gateway failure, and a failure from an earlier session must
        // not delay the present one.
        if (e.code() != QLatin1String("REGISTRATION_CHANGED") && unchanged())
            _upload.recordFailure(serial, GatewayException::isRetryableStatus(e.status()));
        throw;
    } catch (...) {
        if (unchanged())
            _upload.recordFailure(serial, true);
        throw;
    }
}
