#include "privacy/privacy_preferences.h"

#include <exception>
#include <optional>

#include <QDebug>

#include "core/clock.h"
#include "core/json.h"
#include "core/key_value_store.h"
#include "core/state_error.h"
#include "privacy/diagnostics_consent_switch.h"
#include "privacy/telemetry_consent_switch.h"

namespace {
const QString kCloudKey = QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey);
const QString kDiagnosticsKey = QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey);

// Starts an operation now and keeps it as a task, so that a function that throws before
// building its task fails the task instead of the caller.
QCoro::Task<void> started(std::function<QCoro::Task<void>()> operation)
{
    co_await operation();
}

// The stored upload decision, when the text holds a valid one.
std::optional<bool> parseCloudUploadDecision(const QString& text)
{
    const Json value = parseJsonOrDiscard(text);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    const auto version = value.find("version");
    const auto enabled = value.find("enabled");
    if (version == value.end() || !version->is_number() || version->get<double>() != 1.0)
        return std::nullopt;
    if (enabled == value.end() || !enabled->is_boolean())
        return std::nullopt;
    return enabled->get<bool>();
}
} // namespace

PrivacyPreferences::PrivacyPreferences(QObject* parent) : QObject(parent) {}

PrivacyPreferences::~PrivacyPreferences() = default;

PrivacyPreferences& PrivacyPreferences::instance()
{
    static PrivacyPreferences prefs;
    return prefs;
}

bool PrivacyPreferences::hasDiagnosticsDecision() const { return _store && _store->contains(kDiagnosticsKey); }

void PrivacyPreferences::_refuseUnlessReady() const
{
    if (!_initialized || _busy)
        throw StateError("Privacy settings are not ready");
}

QCoro::Task<void> PrivacyPreferences::initialize()
{
    auto guard = co_await _lock.lock();
    if (_initialized)
        co_return;

    KeyValueStore& store = KeyValueStore::instance();
    _store = &store;

    _hasCloudUploadDecision = false;
    _cloudUploadEnabled = false;
    if (const auto text = store.getString(kCloudKey)) {
        // Text that is not a valid decision leaves it undecided: the user is asked again.
        if (const auto decision = parseCloudUploadDecision(*text)) {
            _hasCloudUploadDecision = true;
            _cloudUploadEnabled = *decision;
        }
    }

    // A store that keeps this session's choices only (its file cannot be opened) knows no
    // decision: the buffer waits for the user's, instead of being emptied for want of one.
    _telemetryWaitsForDecision = store.sessionOnly();
    if (!_telemetryWaitsForDecision)
        co_await _startTelemetry(_cloudUploadEnabled);

    _diagnosticsEnabled = store.getBool(kDiagnosticsKey).value_or(false);
    if (_diagnosticsEnabled && _diagnostics) {
        bool switchedOn = true;
        try {
            co_await _diagnostics->setEnabled(true);
        } catch (const std::exception& e) {
            qWarning() << "Diagnostics could not be switched on:" << e.what();
            switchedOn = false;
        } catch (...) {
            switchedOn = false;
        }
        // The next start tries again; the stored consent stays.
        if (!switchedOn)
            _diagnosticsEnabled = false;
    }

    _initialized = true;
    Q_EMIT changed();
}

QCoro::Task<void> PrivacyPreferences::_startTelemetry(bool enabled)
{
    _telemetryWaitsForDecision = false;
    if (!_telemetry)
        co_return;
    try {
        co_await _telemetry->initializeWithConsent(enabled);
    } catch (const std::exception& e) {
        // A buffer that cannot be opened (another user's, a folder in its place, held by
        // another program) is left as it is, and its store tells the user which and why;
        // the BMS stays usable, without telemetry until the next start.
        qWarning().noquote() << "Telemetry is off until the next start:" << e.what();
        _telemetryOff = true;
    }
}

QCoro::Task<void> PrivacyPreferences::setCloudUploadEnabled(bool enabled)
{
    _refuseUnlessReady();
    _busy = true;

    // A withdrawal closes the gate before anything else, then stops telemetry and device
    // use while the decision is being stored.
    std::optional<QCoro::Task<void>> telemetryOff;
    std::optional<QCoro::Task<void>> deviceStop;
    if (!enabled) {
        _cloudUploadEnabled = false;
        if (auto* telemetry = _telemetryOff ? nullptr : _telemetry) {
            _telemetryWaitsForDecision = false;
            telemetryOff.emplace(started([telemetry] { return telemetry->setCollectionEnabled(false); }));
        }
        if (_withdrawalHandler)
            deviceStop.emplace(started(_withdrawalHandler));
    }
    Q_EMIT changed();

    std::exception_ptr storeError;
    try {
        co_await _storeCloudUploadDecision(enabled);
    } catch (...) {
        storeError = std::current_exception();
    }

    std::exception_ptr stopError;
    if (telemetryOff) {
        try {
            co_await std::move(*telemetryOff);
        } catch (...) {
            stopError = std::current_exception();
        }
    }
    if (deviceStop) {
        try {
            co_await std::move(*deviceStop);
        } catch (...) {
            if (!stopError)
                stopError = std::current_exception();
        }
    }

    _busy = false;
    Q_EMIT changed();
    if (stopError)
        std::rethrow_exception(stopError);
    if (storeError)
        std::rethrow_exception(storeError);
}

QCoro::Task<void> PrivacyPreferences::_storeCloudUploadDecision(bool enabled)
{
    auto guard = co_await _lock.lock();
    Json decision = Json::object();
    decision["version"] = 1;
    decision["enabled"] = enabled;
    decision["decidedAt"] = toStd(Clock::instance().nowUtc().toString(Qt::ISODateWithMs));
    try {
        _store->setString(kCloudKey, fromStd(decision.dump()));
    } catch (const PreferenceStoreError&) {
        throw StateError("Could not save privacy choice");
    }
    // A grant opens the gate only once collection runs (or cannot run this session).
    if (enabled && _telemetryWaitsForDecision)
        co_await _startTelemetry(true);
    else if (enabled && _telemetry && !_telemetryOff)
        co_await _telemetry->setCollectionEnabled(true);
    _cloudUploadEnabled = enabled;
    _hasCloudUploadDecision = true;
}

QCoro::Task<void> PrivacyPreferences::setDiagnosticsEnabled(bool enabled)
{
    _refuseUnlessReady();
    _busy = true;

    std::optional<QCoro::Task<void>> diagnosticsOff;
    if (!enabled) {
        _diagnosticsEnabled = false;
        if (auto* diagnostics = _diagnostics)
            diagnosticsOff.emplace(started([diagnostics] { return diagnostics->setEnabled(false); }));
    }
    Q_EMIT changed();

    std::exception_ptr storeError;
    try {
        try {
            _store->setBool(kDiagnosticsKey, enabled);
        } catch (const PreferenceStoreError&) {
            throw StateError("Could not save diagnostic consent");
        }
        if (enabled && _diagnostics)
            co_await _diagnostics->setEnabled(true);
        _diagnosticsEnabled = enabled;
    } catch (...) {
        storeError = std::current_exception();
    }

    std::exception_ptr offError;
    if (diagnosticsOff) {
        try {
            co_await std::move(*diagnosticsOff);
        } catch (...) {
            offError = std::current_exception();
        }
    }

    _busy = false;
    Q_EMIT changed();
    if (storeError)
        std::rethrow_exception(storeError);
    if (offError)
        std::rethrow_exception(offError);
}
