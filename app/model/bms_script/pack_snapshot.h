#pragma once
// The live-data snapshot of "bms.readSnapshot": the next poll result of the device model
// (never one it already had), read while the connection stays the same, as one flat JSON
// object for the pack page.
#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json.h"
#include "model/bms_model/dynamic_data.h"

class BmsModel;
class PackDeviceLink;
class PackRequestContext;

// Waits for the first poll result published after the call. The check (the request's
// identity check, throwing PackHostException) runs before, at every change of the device
// link while nothing has arrived, and after; the first failure ends the wait. The
// time-out fails as a request time-out, the context's cancellation with its error.
QCoro::Task<DynamicData> readNextPackSnapshot(std::function<void()> check, PackDeviceLink& link,
                                              PackRequestContext context, BmsModel& liveData, Millis timeout);

// The snapshot object of one poll result, keys in the page's order. time: when the answer
// was built (UTC).
Json packSnapshotToJson(const DynamicData& data, const std::optional<QString>& deviceId,
                        const std::optional<QString>& interface, const QDateTime& time, qint64 receivedFrameCount);
