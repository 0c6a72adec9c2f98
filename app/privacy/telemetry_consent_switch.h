#pragma once
// What the privacy preferences need of the telemetry service: start it with the stored
// upload consent, and switch collection on or off when the user decides. The composition
// root hands the real service over; without one the switch is simply not called.
#include <qcoro/qcorotask.h>

class TelemetryConsentSwitch {
public:
    virtual ~TelemetryConsentSwitch() = default;

    // First call starts the service (buffer opened; with consent registrations loaded and
    // the upload timer running; without consent the buffer emptied).
    virtual QCoro::Task<void> initializeWithConsent(bool enabled) = 0;
    // Off acts before the first wait (no record is taken from then on) and completes when
    // the buffer and the registrations are wiped; on completes when the timer runs.
    virtual QCoro::Task<void> setCollectionEnabled(bool enabled) = 0;
};
