#include "thingsboard/serial_sync_state.h"

#include <algorithm>

void SerialSyncState::markSynced(const DeviceRegistration& accepted, int acceptedRevision)
{
    _synced = Synced{accepted, acceptedRevision};
}

bool SerialSyncState::isSynced(const DeviceRegistration& current) const
{
    return syncedCurrentRevision() && _synced->registration.hasSameSnapshot(current);
}

void SerialSyncState::recordFailure(bool retryable, const QDateTime& now)
{
    const int previous = _failures++;
    qint64 delaySeconds = retryable ? 5LL << std::min(previous, 8) : 900;
    delaySeconds = std::clamp<qint64>(delaySeconds, 5, 900);
    _retryAt = now.addSecs(delaySeconds);
}

void SerialSyncState::clearBackoff()
{
    _failures = 0;
    _retryAt.reset();
}
