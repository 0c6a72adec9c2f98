#pragma once
// The telemetry service. The device model hands it live-data samples, battery information,
// session changes and operation records; the privacy preferences switch it on and off.
// It keeps a device registration and a queue of records per BMS serial in the local
// buffer; its TelemetryUploader uploads both to the telemetry gateway, in passes that the
// service starts (periodic, or after a record), coalesces and ends when collection stops.
//
// The five device-model calls return at once, never throw, and take nothing while
// collection is off (the two invalidations always clear their state). Background
// failures are developer log lines only.
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/async_mutex.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/shared_future.h"
#include "model/bms_model/battery_info.h"
#include "model/bms_model/dynamic_data.h"
#include "privacy/telemetry_consent_switch.h"
#include "thingsboard/device_registration.h"
#include "thingsboard/telemetry_record.h"
#include "thingsboard/telemetry_uploader.h"
#include "thingsboard/threshold_dynamic_data_change_policy.h"

class GatewayClient;
class TelemetryStore;

class ThingsBoardService : public QObject, public TelemetryConsentSwitch {
    Q_OBJECT
public:
    // The signed-in user as {"id", "email", "name"}, none when nobody is signed in.
    using CurrentUserProvider = std::function<std::optional<Json>()>;

    static ThingsBoardService& instance();
    ThingsBoardService(std::unique_ptr<TelemetryStore> store, std::unique_ptr<GatewayClient> gateway);
    ~ThingsBoardService() override;

    // Device model (UI thread, not awaited).
    void recordDynamicData(const DynamicData& data, const QString& communicationType);
    void observeBatteryInfo(const BatteryInfo& info);
    void invalidateDeviceRegistration();
    void endDeviceSession();
    // log: {"requestId", "parameters", "result", "status", "failure"?}
    void saveOperationLog(const QString& communicationType, const Json& log, const QString& operation);

    // Privacy preferences: the first call starts the service with the given switch; later
    // calls switch collection. Failures to open or empty the buffer reach the caller.
    QCoro::Task<void> initializeWithConsent(bool enabled) override;
    // Off takes effect before the first wait (nothing is taken from then on) and completes
    // when the buffer and all registration state are wiped; on completes with the timer running.
    QCoro::Task<void> setCollectionEnabled(bool enabled) override;

    QCoro::Task<void> init();
    // One full upload pass (nothing while collection is off). Passes are coalesced: while
    // one waits to run, further requests join it and complete with it.
    QCoro::Task<void> syncPendingTelemetry();
    // The connected device's registration, matching the given one, is accepted by the
    // gateway in its newest revision; fails with GatewayException.
    QCoro::Task<void> ensureDeviceRegistration(DeviceRegistration registration);

    // Wired by the composition root to the account session.
    void setCurrentUserProvider(CurrentUserProvider provider) { _currentUser = std::move(provider); }

    bool collectionEnabled() const { return _collectionEnabled; }
    // At quit: no upload pass starts from here on, the periodic one included, and the one in
    // flight stops at its next step with its requests on the wire aborted, so that the quit's
    // wait for the work in flight sees the passes end rather than new ones begin.
    void stopSyncing();
    bool syncTimerActive() const { return _syncTimer.active(); }
    // No background step in flight (tests wait for it before they end).
    bool idle() const { return _inFlight == 0; }

    static constexpr Millis kSyncInterval{30000};
    static constexpr int kMaxDeferredOperations = 100;
    static constexpr qint64 kMaxRequestBodyBytes = TelemetryUploader::kMaxRequestBodyBytes;

private:
    struct DeferredOperation {
        qint64 timestamp;
        Json telemetry;
    };
    // The start-up, or one upload pass, shared by everybody who awaits it meanwhile;
    // it carries the failure, if any.
    using Completion = SharedFuture<std::exception_ptr>;
    static QCoro::Task<void> _awaitCompletion(Completion completion);

    bool _canCollect(int generation) const { return _collectionEnabled && _collectionGeneration == generation; }
    // What an upload pass of the generation asks of the service.
    TelemetryUploader::Pass _pass(int generation);
    bool _hasLiveRegistration(const QString& serial) const;
    qint64 _nextTelemetryTimestamp(std::optional<qint64> candidate = std::nullopt);
    void _observeCurrentRegistration();
    void _forgetCurrentRegistration();
    void _endDeviceSession(bool keepDeferred);
    void _flushDeferredOperations(const QString& serial);
    void _startSyncTimer();
    void _onSyncTick();
    std::optional<Json> _currentUserInfo() const;
    void _requireCurrentRegistration(const DeviceRegistration& registration, int generation) const;

    QCoro::Task<void> _initialize();
    QCoro::Task<void> _saveRecord(TelemetryRecord record);
    QCoro::Task<void> _saveRegistrationAndSync(QString serial);
    // Starts background work that nobody awaits; its failure is logged.
    void _spawn(QCoro::Task<void> task, const char* what);
    QCoro::Task<void> _tracked(QCoro::Task<void> task);

    std::unique_ptr<TelemetryStore> _store;
    std::unique_ptr<GatewayClient> _gateway;
    TelemetryUploader _upload;
    const ThresholdDynamicDataChangePolicy _changePolicy{20, 200, 1.0};
    CurrentUserProvider _currentUser;

    bool _collectionEnabled = false;
    bool _syncStopped = false;
    int _collectionGeneration = 0;
    AsyncMutex _stateLock;
    AsyncMutex _dataLock;
    std::optional<Completion> _initialization;
    // The upload pass that waits for its turn (at most one), with its generation.
    std::optional<Completion> _queuedPass;
    int _queuedPassGeneration = 0;
    TimerHandle _syncTimer;
    std::deque<DeferredOperation> _deferredOperations;
    std::optional<QString> _activeSerial;
    std::optional<DynamicData> _latestData;
    std::optional<BatteryInfo> _batteryInfo;
    // The registration built from _batteryInfo, _communicationType and the identity of
    // _latestData; rebuilt only when one of them changes, not for every sample. Stored
    // while its serial's state holds it as the registration.
    std::optional<DeviceRegistration> _currentRegistration;
    bool _currentRegistrationStored = false;
    QString _communicationType;
    int _sessionGeneration = 0;
    std::optional<DynamicData> _lastRecordedData;
    qint64 _lastTimestamp = 0;
    int _inFlight = 0;
};
