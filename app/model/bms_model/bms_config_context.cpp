/*
 * Judges from a device identity whether its poll is recent enough and whether two contexts mean
 * the same device, and writes the identity as JSON without the session or the capture time.
 */
#include "model/bms_model/bms_config_context.h"

bool BmsConfigContext::isFresh(const QDateTime& now) const
{
    if (!now.isValid() || !capturedAt.isValid())
        return false;
    // QDateTime keeps milliseconds; the window ends on a whole millisecond, so the
    // millisecond difference decides exactly.
    const qint64 elapsedMs = now.toUTC().toMSecsSinceEpoch() - capturedAt.toUTC().toMSecsSinceEpoch();
    // An age of 30000 ms gives 30000000 and still passes, 30001 ms does not; a negative age fails
    // first.
    return elapsedMs >= 0 && elapsedMs * 1000 <= kFreshForMicroseconds;
}

bool BmsConfigContext::sameDevice(const BmsConfigContext& other) const
{
    return sessionId == other.sessionId && model == other.model && serialNumber == other.serialNumber &&
           boardType == other.boardType;
}

Json BmsConfigContext::toJson() const
{
    return Json{{"model", toStd(model)},
                {"serialNumber", toStd(serialNumber)},
                {"boardType", boardType},
                {"hardwareVersion", toStd(hardwareVersion)},
                {"softwareVersion", toStd(softwareVersion)}};
}
