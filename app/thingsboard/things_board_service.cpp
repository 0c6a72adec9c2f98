#include "thingsboard/things_board_service.h"

#include <algorithm>
#include <coroutine>

#include <QCoreApplication>
#include <QLoggingCategory>

#include "core/deployment_settings.h"
#include "core/fire_and_forget.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "thingsboard/telemetry_mapper.h"

Q_LOGGING_CATEGORY(lcTelemetry, "quorvane.telemetry")

// The one start-up of the service, or one upload pass, shared by everybody who awaits it meanwhile.
struct ThingsBoardService::Completion {
    bool finished = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

class ThingsBoardService::CompletionAwaiter {
public:
    explicit CompletionAwaiter(std::shared_ptr<Completion> state) : _state(std::move(state)) {}
    bool await_ready() const noexcept { return _state->finished; }
    void await_suspend(std::coroutine_handle<> handle) { _state->waiters.push_back(handle); }
    void await_resume() const
    {
        if (_state->error)
            std::rethrow_exception(_state->error);
    }

private:
    std::shared_ptr<Completion> _state;
};

void ThingsBoardService::_complete(const std::shared_ptr<Completion>& completion)
{
    completion->finished = true;
    for (std::coroutine_handle<> waiter : std::exchange(completion->waiters, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

namespace {
QString normalizedSerial(const QString& serial) { return serial.trimmed().toUpper(); }

QString describe(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

ThingsBoardService& ThingsBoardService::instance()
{
    static ThingsBoardService service(std::make_unique<SqliteTelemetryStore>(),
                                      std::make_unique<GatewayClient>(GatewayConfig::fromSettings(DeploymentSettings::instance())));
    return service;
}

ThingsBoardService::ThingsBoardService(std::unique_ptr<TelemetryStore> store, std::unique_ptr<GatewayClient> gateway)
    : _store(std::move(store)), _gateway(std::move(gateway))
{
}

ThingsBoardService::~ThingsBoardService() { _syncTimer.cancel(); }

void ThingsBoardService::_spawn(QCoro::Task<void> task, const char* what)
{
    ++_inFlight;
    fireAndForget(_tracked(std::move(task)), what);
}

QCoro::Task<void> ThingsBoardService::_tracked(QCoro::Task<void> task)
{
    struct Done {
        int& count;
        ~Done() { --count; }
    } done{_inFlight};
    co_await std::move(task);
}

// ---- switching and start-up ----

QCoro::Task<void> ThingsBoardService::initializeWithConsent(bool enabled)
{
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
        ++_collectionGeneration;
        _syncTimer.cancel();
    }
    {
        auto stateGuard = co_await _stateLock.lock();
        co_await init();
        auto dataGuard = co_await _dataLock.lock();
        if (enabled) {
            _collectionEnabled = true;
            _startSyncTimer();
        } else {
            _registrations.clear();
            _forgetCurrentRegistration();
            _syncedRegistrations.clear();
            _registrationRevisions.clear();
            _syncedRevisions.clear();
            _pendingLiveSerials.clear();
            _registeredSerials.clear();
            _failureCounts.clear();
            _retryAt.clear();
            endDeviceSession();
            co_await _store->clearUploadData();
        }
    }
    if (enabled && _collectionEnabled)
        _spawn(syncPendingTelemetry(), "telemetry upload");
}

QCoro::Task<void> ThingsBoardService::init()
{
    if (_initialization) {
        std::shared_ptr<Completion> current = _initialization;
        co_await CompletionAwaiter(current);
        co_return;
    }
    auto current = std::make_shared<Completion>();
    _initialization = current;
    try {
        co_await _initialize();
    } catch (...) {
        current->error = std::current_exception();
    }
    if (current->error) {
        if (_initialization == current)
            _initialization.reset();
        _collectionEnabled = false;
    }
    _complete(current);
    if (current->error)
        std::rethrow_exception(current->error);
}

QCoro::Task<void> ThingsBoardService::_initialize()
{
    co_await _store->initialize();
    if (_collectionEnabled) {
        const std::vector<DeviceRegistration> stored = co_await _store->loadDeviceRegistrations();
        for (const DeviceRegistration& registration : stored) {
            if (!_registrations.contains(registration.serialNumber()))
                _registrations.insert(registration.serialNumber(), registration);
        }
        _startSyncTimer();
        _spawn(syncPendingTelemetry(), "telemetry upload");
    } else {
        co_await _store->clearUploadData();
    }
}

void ThingsBoardService::_startSyncTimer()
{
    _syncTimer.cancel();
    if (!_collectionEnabled)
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
    const QString serial = normalizedSerial(data.serial);
    if (serial.isEmpty())
        return;
    if (!_activeSerial || *_activeSerial != serial) {
        _endDeviceSession(true);
    } else if (_latestData) {
        if (data.version.firmwareVersion.trimmed() != _latestData->version.firmwareVersion.trimmed()
            || data.version.hardwareVersion.trimmed() != _latestData->version.hardwareVersion.trimmed())
            invalidateDeviceRegistration();
    }
    // The registration takes from a sample only what identifies the device.
    if (!_latestData || communicationType != _communicationType || data.serial != _latestData->serial
        || !(data.version == _latestData->version) || data.cellVoltage().size() != _latestData->cellVoltage().size()
        || data.temperature().size() != _latestData->temperature().size())
        _forgetCurrentRegistration();
    _activeSerial = serial;
    _latestData = data;
    _communicationType = communicationType;
    _observeCurrentRegistration();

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
    _batteryInfo = info;
    _forgetCurrentRegistration();
    _observeCurrentRegistration();
}

void ThingsBoardService::invalidateDeviceRegistration()
{
    ++_sessionGeneration;
    _batteryInfo.reset();
    _forgetCurrentRegistration();
    if (_activeSerial) {
        _pendingLiveSerials.removeAll(*_activeSerial);
        _syncedRegistrations.remove(*_activeSerial);
        _syncedRevisions.remove(*_activeSerial);
    }
}

void ThingsBoardService::endDeviceSession() { _endDeviceSession(false); }

void ThingsBoardService::_endDeviceSession(bool keepDeferred)
{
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
    const QString eventId = QString::number(timestamp) + QLatin1Char('-') + operation.toLower();
    Json telemetry = TelemetryMapper::operation(communicationType, log, eventId, operation, _currentUserInfo());
    if (_activeSerial) {
        _spawn(_saveRecord(TelemetryRecord(*_activeSerial, timestamp, TelemetryRecord::kOperation, std::move(telemetry))),
               "telemetry record");
        return;
    }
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
    if (!_activeSerial || *_activeSerial != serial || !_latestData || !_batteryInfo)
        return false;
    auto it = _registrations.constFind(serial);
    if (it == _registrations.constEnd() || !it->isComplete())
        return false;
    return normalizedSerial(_batteryInfo->bmsModel) == it->model();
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
    auto existing = _registrations.constFind(serial);
    // Nothing but this function replaces an entry, and every emptying of _registrations
    // forgets the current registration: while it is stored, it is still the entry.
    const bool changed = !(_currentRegistrationStored && existing != _registrations.constEnd())
        && (existing == _registrations.constEnd() || !existing->hasSameSnapshot(registration));
    if (changed || !_registrationRevisions.contains(serial))
        _registrationRevisions[serial] = _registrationRevisions.value(serial, 0) + 1;
    if (changed)
        _registrations.insert(serial, registration);
    _currentRegistrationStored = true;

    auto synced = _syncedRegistrations.constFind(serial);
    if (_syncedRevisions.contains(serial) && _syncedRevisions.value(serial) == _registrationRevisions.value(serial)
        && synced != _syncedRegistrations.constEnd() && synced->hasSameSnapshot(registration))
        return; // the gateway already has it

    const bool wasPending = _pendingLiveSerials.contains(serial);
    if (!wasPending)
        _pendingLiveSerials.append(serial);
    if (changed || !wasPending) {
        _clearBackoff(serial);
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
            if (_canCollect(generation) && _hasLiveRegistration(serial)) {
                const DeviceRegistration registration = _registrations.value(serial);
                co_await _store->saveDeviceRegistration(registration);
            }
        }
        if (_canCollect(generation))
            co_await syncPendingTelemetry();
    } catch (const std::exception& e) {
        qCWarning(lcTelemetry).noquote() << QStringLiteral("保存 ThingsBoard 设备信息失败: ") + describe(e);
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
            co_await _store->addRecord(record);
            auto registration = _registrations.constFind(record.serialNumber);
            if (_canCollect(generation) && registration != _registrations.constEnd() && registration->isComplete()) {
                const DeviceRegistration copy = *registration;
                co_await _store->saveDeviceRegistration(copy);
            }
        }
        if (_canCollect(generation))
            _spawn(syncPendingTelemetry(), "telemetry upload");
    } catch (const std::exception& e) {
        qCWarning(lcTelemetry).noquote() << QStringLiteral("保存 ThingsBoard 本地遥测失败: ") + describe(e);
    }
}

// ---- upload ----

QCoro::Task<void> ThingsBoardService::syncPendingTelemetry()
{
    const int generation = _collectionGeneration;
    if (!_canCollect(generation))
        co_return;
    // A pass that has not started yet will see everything this request was made for.
    if (_queuedPass && _queuedPassGeneration == generation) {
        std::shared_ptr<Completion> queued = _queuedPass;
        co_await CompletionAwaiter(queued);
        co_return;
    }
    auto pass = std::make_shared<Completion>();
    _queuedPass = pass;
    _queuedPassGeneration = generation;
    try {
        co_await init();
        auto guard = co_await _dataLock.lock();
        // Running from here on: the next request queues the next pass.
        if (_queuedPass == pass)
            _queuedPass.reset();
        co_await _runSyncPass(generation);
    } catch (...) {
        pass->error = std::current_exception();
    }
    if (_queuedPass == pass)
        _queuedPass.reset();
    _complete(pass);
    if (pass->error)
        std::rethrow_exception(pass->error);
}

QCoro::Task<void> ThingsBoardService::_runSyncPass(int generation)
{
    if (!_canCollect(generation))
        co_return;
    const QStringList buffered = co_await _store->pendingSerialNumbers();
    QStringList serials = _pendingLiveSerials;
    for (const QString& serial : buffered) {
        if (!serials.contains(serial))
            serials.append(serial);
    }

    for (const QString& serial : serials) {
        if (!_canCollect(generation))
            co_return;
        auto retry = _retryAt.constFind(serial);
        if (retry != _retryAt.constEnd() && Clock::instance().nowUtc() < *retry)
            continue;
        try {
            std::optional<DeviceRegistration> registration;
            if (_registrations.contains(serial)) {
                registration = _registrations.value(serial);
            } else {
                registration = co_await _store->loadDeviceRegistration(serial);
                if (!_canCollect(generation))
                    co_return;
            }
            if (!registration || !registration->isComplete())
                continue; // its records wait; its backoff stays
            if (!_registrations.contains(serial))
                _registrations.insert(serial, *registration);

            if (_hasLiveRegistration(serial)) {
                co_await _syncLiveRegistration(serial, generation);
            } else if (_registeredSerials.count(serial) == 0) {
                co_await _gateway->connectDevice(*registration, false);
                if (!_canCollect(generation))
                    co_return;
                _registeredSerials.insert(serial);
            }
            if (!_canCollect(generation))
                co_return;
            if (buffered.contains(serial))
                co_await _uploadSerialQueue(serial, generation);
            _clearBackoff(serial);
        } catch (const GatewayException& e) {
            if (!_canCollect(generation))
                co_return; // switched off meanwhile: nothing to remember
            if (e.status() == 404) {
                _registeredSerials.erase(serial);
                _syncedRegistrations.remove(serial);
                _syncedRevisions.remove(serial);
                if (_hasLiveRegistration(serial) && !_pendingLiveSerials.contains(serial))
                    _pendingLiveSerials.append(serial);
            }
            _recordFailure(serial, GatewayException::isRetryableStatus(e.status()));
            qCWarning(lcTelemetry).noquote() << QStringLiteral("ThingsBoard 同步失败: serial=%1 status=%2 code=%3")
                                                    .arg(serial)
                                                    .arg(e.status())
                                                    .arg(e.code());
        } catch (const std::exception& e) {
            if (!_canCollect(generation))
                co_return;
            _recordFailure(serial, true);
            qCWarning(lcTelemetry).noquote()
                << QStringLiteral("ThingsBoard 同步失败: serial=%1 error=%2").arg(serial, describe(e));
        }
    }
}

QCoro::Task<void> ThingsBoardService::_syncLiveRegistration(QString serial, int generation)
{
    const int session = _sessionGeneration;
    auto current = [&] { return _canCollect(generation) && _sessionGeneration == session; };
    for (;;) {
        if (!current() || !_hasLiveRegistration(serial))
            co_return;
        const DeviceRegistration registration = _registrations.value(serial);
        const int revision = _registrationRevisions.value(serial);
        auto synced = _syncedRegistrations.constFind(serial);
        if (_syncedRevisions.contains(serial) && _syncedRevisions.value(serial) == revision
            && synced != _syncedRegistrations.constEnd() && synced->hasSameSnapshot(registration))
            co_return;
        co_await _store->saveDeviceRegistration(registration);
        if (!current())
            co_return;
        co_await _gateway->connectDevice(registration, true);
        if (!current())
            co_return;
        if (_registrationRevisions.value(serial) != revision)
            continue; // changed while it was sent: send the newer one
        _syncedRegistrations.insert(serial, registration);
        _syncedRevisions.insert(serial, revision);
        _pendingLiveSerials.removeAll(serial);
        _registeredSerials.insert(serial);
        _clearBackoff(serial);
        co_return;
    }
}

std::vector<TelemetryRecord> ThingsBoardService::_fitRequestBody(const QString& serial,
                                                                 const std::vector<TelemetryRecord>& batch) const
{
    auto size = [](const Json& value) {
        return static_cast<qint64>(value.dump(-1, ' ', false, Json::error_handler_t::replace).size());
    };
    // {"serialNumber":...,"points":[]} plus each point and the commas between them.
    qint64 total = size(GatewayClient::telemetryBody(serial, {}));
    std::vector<TelemetryRecord> kept;
    for (const TelemetryRecord& record : batch) {
        const qint64 added = size(record.toGatewayPoint()) + (kept.empty() ? 0 : 1);
        if (!kept.empty() && total + added > kMaxRequestBodyBytes)
            break;
        total += added;
        kept.push_back(record);
    }
    return kept;
}

QCoro::Task<void> ThingsBoardService::_uploadSerialQueue(QString serial, int generation)
{
    while (_canCollect(generation)) {
        const std::vector<TelemetryRecord> batch = co_await _store->loadBatch(serial);
        if (batch.empty() || !_canCollect(generation))
            co_return;
        std::vector<TelemetryRecord> kept = _fitRequestBody(serial, batch);
        std::vector<qint64> ids;
        for (const TelemetryRecord& record : kept)
            ids.push_back(record.id.value_or(-1));
        co_await _gateway->uploadTelemetry(serial, std::move(kept));
        co_await _store->deleteRecords(std::move(ids));
        if (batch.size() < static_cast<std::size_t>(TelemetryStore::kBatchLimit))
            co_return; // what the byte limit cut off waits for the next pass
    }
}

void ThingsBoardService::_clearBackoff(const QString& serial)
{
    _failureCounts.remove(serial);
    _retryAt.remove(serial);
}

void ThingsBoardService::_recordFailure(const QString& serial, bool retryable)
{
    const int previous = _failureCounts.value(serial, 0);
    _failureCounts[serial] = previous + 1;
    qint64 delaySeconds = retryable ? 5LL << std::min(previous, 8) : 900;
    delaySeconds = std::clamp<qint64>(delaySeconds, 5, 900);
    _retryAt[serial] = Clock::instance().nowUtc().addSecs(delaySeconds);
}

// ---- registration check for firmware offers ----

void ThingsBoardService::_requireCurrentRegistration(const DeviceRegistration& registration, int generation) const
{
    if (!_canCollect(generation))
        throw GatewayException(403, QStringLiteral("COLLECTION_DISABLED"),
                               QStringLiteral("BMS cloud upload consent is not active"));
    const QString serial = registration.serialNumber();
    const bool matches = _hasLiveRegistration(serial)
        && _registrations.value(serial).identityKey() == registration.identityKey()
        && _registrations.value(serial).hardwareVersion() == registration.hardwareVersion();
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
    _requireCurrentRegistration(registration, generation);
    if (_sessionGeneration != session)
        throw sessionChanged();

    const auto unchanged = [&] { return _canCollect(generation) && _sessionGeneration == session; };
    try {
        co_await _syncLiveRegistration(serial, generation);
        _requireCurrentRegistration(registration, generation);
        if (_sessionGeneration != session || !_syncedRevisions.contains(serial)
            || _syncedRevisions.value(serial) != _registrationRevisions.value(serial))
            throw sessionChanged();
    } catch (const GatewayException& e) {
        if (e.code() != QLatin1String("REGISTRATION_CHANGED") && unchanged())
            _recordFailure(serial, GatewayException::isRetryableStatus(e.status()));
        throw;
    } catch (...) {
        if (unchanged())
            _recordFailure(serial, true);
        throw;
    }
}
