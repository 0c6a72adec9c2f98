#pragma once
// The two privacy consents and the gate that every device connection asks: device use is
// allowed exactly while the preferences are loaded and the upload consent is given.
// Callers ask deviceUseAllowed() at the moment they act; withdrawing
// the upload consent clears the flag before anything else happens.
#include <functional>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/async_mutex.h"

class KeyValueStore;
class TelemetryConsentSwitch;
class DiagnosticsConsentSwitch;

class PrivacyPreferences : public QObject {
    Q_OBJECT
public:
    // The device-stop hook run when the upload consent is withdrawn.
    using WithdrawalHandler = std::function<QCoro::Task<void>()>;

    static constexpr const char* kCloudUploadConsentKey = "privacy.cloudUploadConsent";
    static constexpr const char* kDiagnosticsConsentKey = "privacy.diagnosticsConsent.v1";

    // The process uses instance(); tests make their own objects.
    explicit PrivacyPreferences(QObject* parent = nullptr);
    ~PrivacyPreferences() override;
    static PrivacyPreferences& instance();

    bool initialized() const { return _initialized; }
    bool cloudUploadEnabled() const { return _cloudUploadEnabled; }
    bool hasCloudUploadDecision() const { return _hasCloudUploadDecision; }
    bool diagnosticsEnabled() const { return _diagnosticsEnabled; }
    bool busy() const { return _busy; }
    // Telemetry could not start (its buffer cannot be opened): off for the run.
    bool telemetryOff() const { return _telemetryOff; }
    // The diagnostics key exists in the store (either value); false before loading.
    bool hasDiagnosticsDecision() const;
    // The device-use gate.
    bool deviceUseAllowed() const { return _initialized && _cloudUploadEnabled; }

    // Wiring by the composition root (and tests). The objects must outlive this one.
    void setTelemetrySwitch(TelemetryConsentSwitch* telemetry) { _telemetry = telemetry; }
    void setDiagnosticsSwitch(DiagnosticsConsentSwitch* diagnostics) { _diagnostics = diagnostics; }
    // Set by the device-list model; an empty function removes it.
    void setWithdrawalHandler(WithdrawalHandler handler) { _withdrawalHandler = std::move(handler); }
    bool hasWithdrawalHandler() const { return static_cast<bool>(_withdrawalHandler); }

    // Loads both decisions once, under the lock; a later call after success does nothing.
    QCoro::Task<void> initialize();
    // Records the upload decision; false also stops telemetry collection and device use.
    QCoro::Task<void> setCloudUploadEnabled(bool enabled);
    // Records the diagnostics decision and switches crash diagnostics to match.
    QCoro::Task<void> setDiagnosticsEnabled(bool enabled);

Q_SIGNALS:
    // After every change of a consent, of the loaded state or of busy.
    void changed();

private:
    void _refuseUnlessReady() const;
    // Starts telemetry with the decision; a failure leaves it off for the run.
    QCoro::Task<void> _startTelemetry(bool enabled);
    QCoro::Task<void> _storeCloudUploadDecision(bool enabled);

    bool _initialized = false;
    bool _cloudUploadEnabled = false;
    bool _hasCloudUploadDecision = false;
    bool _diagnosticsEnabled = false;
    bool _busy = false;
    // Telemetry could not start: off until the next start, its buffer untouched.
    bool _telemetryOff = false;
    // Telemetry starts with the user's decision of this session (the store knew none).
    bool _telemetryWaitsForDecision = false;
    WithdrawalHandler _withdrawalHandler;

    AsyncMutex _lock;
    KeyValueStore* _store = nullptr;
    TelemetryConsentSwitch* _telemetry = nullptr;
    DiagnosticsConsentSwitch* _diagnostics = nullptr;
};
