#pragma once
// Telemetry and diagnostics switches that log their calls, can take virtual time and can
// fail, so tests see the order of a consent change and its error paths.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "privacy/diagnostics_consent_switch.h"
#include "privacy/telemetry_consent_switch.h"

// Shared by the fakes and the test: one line per event, in order.
using EventLog = std::vector<std::string>;

class FakeTelemetrySwitch final : public TelemetryConsentSwitch {
public:
    explicit FakeTelemetrySwitch(EventLog& log) : _log(log) {}

    Millis delay{0};
    bool failInitialize = false;
    bool failCollection = false;
    std::function<void()> onStart; // runs when a call starts, before its first wait

    QCoro::Task<void> initializeWithConsent(bool enabled) override
    {
        co_await step(std::string("telemetry.initialize ") + (enabled ? "on" : "off"), failInitialize);
    }
    QCoro::Task<void> setCollectionEnabled(bool enabled) override
    {
        co_await step(std::string("telemetry.collection ") + (enabled ? "on" : "off"), failCollection);
    }

private:
    QCoro::Task<void> step(std::string what, bool fail)
    {
        _log.push_back(what);
        if (onStart)
            onStart();
        if (delay.count() > 0)
            co_await sleepFor(delay);
        if (fail)
            throw std::runtime_error(what + " failed");
        _log.push_back(what + " done");
    }
    EventLog& _log;
};

class FakeDiagnosticsSwitch final : public DiagnosticsConsentSwitch {
public:
    explicit FakeDiagnosticsSwitch(EventLog& log) : _log(log) {}

    Millis delay{0};
    bool failEnable = false;

    QCoro::Task<void> setEnabled(bool enabled) override
    {
        const std::string what = std::string("diagnostics ") + (enabled ? "on" : "off");
        _log.push_back(what);
        if (delay.count() > 0)
            co_await sleepFor(delay);
        if (enabled && failEnable)
            throw std::runtime_error("crash-report client could not start");
        _log.push_back(what + " done");
    }

private:
    EventLog& _log;
};
