#pragma once
// The gateway side of the telemetry service: what it knows of each BMS serial (its
// registration, revision, back-off and whether it waits for a live upload) and the upload
// pass: each waiting serial's registration first, then its buffered records in batches
// that fit the gateway's request limit, deleted once the gateway accepted them. The
// service says, for each pass, whether it may go on and which registration is live.
#include <functional>
#include <map>
#include <vector>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "thingsboard/device_registration.h"
#include "thingsboard/serial_sync_state.h"
#include "thingsboard/telemetry_record.h"

class GatewayClient;
class TelemetryStore;

class TelemetryUploader {
public:
    static constexpr qint64 kMaxRequestBodyBytes = 921600;

    // What a pass asks of the service, after every wait.
    struct Pass {
        // Collection is still on in the pass's generation.
        std::function<bool()> going;
        // The serial's registration is the connected device's and complete.
        std::function<bool(const QString& serial)> live;
        // The device session number: a live registration sent in another session is stale.
        std::function<int()> session;
    };

    TelemetryUploader(TelemetryStore& store, GatewayClient& gateway);

    SerialSyncState* find(const QString& serial);
    const SerialSyncState* find(const QString& serial) const;
    // The serial's state, made when there is none.
    SerialSyncState& state(const QString& serial) { return _serials[serial]; }
    const DeviceRegistration* registration(const QString& serial) const;
    void markPending(SerialSyncState& state);
    void recordFailure(const QString& serial, bool retryable);
    void clear() { _serials.clear(); }

    // Writes a registration to the buffer unless the buffer holds that one already. Callers
    // hold the data lock, which every emptying of the buffer takes too.
    QCoro::Task<void> bufferRegistration(DeviceRegistration registration);
    // One upload pass over the waiting live serials and the buffered ones; a serial's
    // failure is logged and backs it off, the others go on.
    QCoro::Task<void> runPass(Pass pass);
    // Sends the live registration until the gateway accepted its newest revision.
    QCoro::Task<void> syncLiveRegistration(QString serial, Pass pass);

private:
    // The serials whose live registration waits for its upload, oldest first.
    QStringList _pendingLiveSerials() const;
    QCoro::Task<void> _uploadSerialQueue(QString serial, Pass pass);
    std::vector<TelemetryRecord> _fitRequestBody(const QString& serial, const std::vector<TelemetryRecord>& batch) const;

    TelemetryStore& _store;
    GatewayClient& _gateway;
    std::map<QString, SerialSyncState> _serials;
    quint64 _lastPendingOrder = 0;
};
