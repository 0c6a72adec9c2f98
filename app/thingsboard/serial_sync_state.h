#pragma once
// What the telemetry service knows of one BMS serial: its registration and revision, the
// revision the gateway accepted, whether it waits for a live upload, and its back-off.
#include <optional>

#include <QDateTime>

#include "thingsboard/device_registration.h"

class SerialSyncState {
public:
    // The newest registration seen for the serial; its revision counts the changes (0: none).
    std::optional<DeviceRegistration> registration;
    int revision = 0;
    // The live registration waits for its upload; the number orders the waiting serials.
    std::optional<quint64> pendingOrder;
    // The gateway knows the device (connected once in this run).
    bool registered = false;
    // The registration as the buffer holds it (written or read in this run): writing the
    // same one again changes nothing but its time.
    std::optional<DeviceRegistration> buffered;

    // The gateway accepted this revision of the registration.
    void markSynced(const DeviceRegistration& accepted, int acceptedRevision);
    void forgetSynced() { _synced.reset(); }
    // The gateway holds the current revision.
    bool syncedCurrentRevision() const { return _synced && _synced->revision == revision; }
    // ...and that revision is the given registration.
    bool isSynced(const DeviceRegistration& current) const;

    // A retry waits 5 s, doubled with every further failure, at most 15 min; a failure
    // that retrying will not mend waits 15 min.
    void recordFailure(bool retryable, const QDateTime& now);
    void clearBackoff();
    bool backingOff(const QDateTime& now) const { return _retryAt && now < *_retryAt; }

private:
    struct Synced {
        DeviceRegistration registration;
        int revision = 0;
    };
    std::optional<Synced> _synced;
    int _failures = 0;
    std::optional<QDateTime> _retryAt;
};
