/*
 * Brings registrations and buffered records to the gateway one serial at a time, with the sync
 * state of each serial kept in a map in memory. A pass lists the serials with work, finds each
 * one's registration in memory or in the store, connects the device where needed and then drains
 * its queue. The map can be cleared and collection switched off during a co_await, so the code
 * copies what it needs beforehand and looks states up again afterwards. Failures end in a back-off
 * for that serial, which later passes respect.
 */
#include "thingsboard/telemetry_uploader.h"

#include <algorithm>

#include <QLoggingCategory>

#include "core/clock.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/telemetry_store.h"

Q_DECLARE_LOGGING_CATEGORY(lcTelemetry)

namespace {
QString uploadErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }
} // namespace

TelemetryUploader::TelemetryUploader(TelemetryStore& store, GatewayClient& gateway) : _store(store), _gateway(gateway) {}

// Never creates a state, unlike state(). The pointer survives insertions of other serials but not
// clear(), so it must not be kept across a co_await.
SerialSyncState* TelemetryUploader::find(const QString& serial)
{
    const auto it = _serials.find(serial);
    return it == _serials.end() ? nullptr : &it->second;
}

const SerialSyncState* TelemetryUploader::find(const QString& serial) const
{
    const auto it = _serials.find(serial);
    return it == _serials.end() ? nullptr : &it->second;
}

// Null both for an unknown serial and for a state without a registration. The pointer leads into
// the map, so callers copy the value before they wait.
const DeviceRegistration* TelemetryUploader::registration(const QString& serial) const
{
    const SerialSyncState* state = find(serial);
    return state && state->registration ? &*state->registration : nullptr;
}

// A serial that is already waiting keeps its place: with A marked 1 and B marked 2, marking A
// again leaves the order A, B.
void TelemetryUploader::markPending(SerialSyncState& state)
{
    if (!state.pendingOrder)
        state.pendingOrder = ++_lastPendingOrder;
}

QStringList TelemetryUploader::_pendingLiveSerials() const
{
    // The map runs in serial order, so the pairs carry the waiting number first and the sort goes
    // by that.
    std::vector<std::pair<quint64, QString>> pending;
    for (const auto& [serial, state] : _serials)
        if (state.pendingOrder)
            pending.emplace_back(*state.pendingOrder, serial);
    std::sort(pending.begin(), pending.end());
    QStringList serials;
    for (const auto& entry : pending)
        serials.append(entry.second);
    return serials;
}

QCoro::Task<void> TelemetryUploader::bufferRegistration(DeviceRegistration registration)
{
    const QString serial = registration.serialNumber();
    if (const SerialSyncState* state = find(serial);
        state && state->buffered && state->buffered->hasSameSnapshot(registration))
        co_return;
    // The state is marked only after the write, so a save that throws leaves it unmarked and the
    // next call writes again.
    co_await _store.saveDeviceRegistration(registration);
    // Callers hold the data lock, which every emptying of the buffer takes too.
    if (SerialSyncState* state = find(serial))
        state->buffered = registration;
}

QCoro::Task<void> TelemetryUploader::runPass(Pass pass)
{
    if (!pass.going())
        co_return;
    const QStringList buffered = co_await _store.pendingSerialNumbers();
    // Live serials come first, then the buffered ones not listed yet: live B with buffered A and B
    // gives B, A. The list is fixed from here on, so a serial marked later waits for the next
    // pass.
    QStringList serials = _pendingLiveSerials();
    for (const QString& serial : buffered) {
        if (!serials.contains(serial))
            serials.append(serial);
    }

    for (const QString& serial : serials) {
        if (!pass.going())
            co_return;
        if (const SerialSyncState* state = find(serial); state && state->backingOff(Clock::instance().nowUtc()))
            continue;
        try {
            // Held as a copy because the known registration lives in the map, which may be emptied
            // during the waits below.
            std::optional<DeviceRegistration> registration;
            if (const DeviceRegistration* known = this->registration(serial)) {
                registration = *known;
            } else {
                registration = co_await _store.loadDeviceRegistration(serial);
                if (!pass.going())
                    co_return;
            }
            if (!registration || !registration->isComplete())
                continue; // its records wait; its backoff stays
            // Makes the state for a serial known only from the store and keeps its registration,
            // so later passes need not load it again.
            SerialSyncState& state = _serials[serial];
            if (!state.registration)
                state.registration = *registration;

            // A live registration may change while it is sent and needs the repeating sync.
            // Another serial's is connected once, and the registered mark spares later passes the
            // call.
            if (pass.live(serial)) {
                auto syncing = syncLiveRegistration(serial, pass);
                co_await std::move(syncing);
            } else if (!state.registered) {
                co_await _gateway.connectDevice(*registration, false);
                if (!pass.going())
                    co_return;
                _serials[serial].registered = true;
            }
            if (!pass.going())
                co_return;
            if (buffered.contains(serial)) {
                auto uploading = _uploadSerialQueue(serial, pass);
                co_await std::move(uploading);
            }
            _serials[serial].clearBackoff();
        } catch (const GatewayException& e) {
            if (!pass.going())
                co_return; // switched off meanwhile: nothing to remember
            // On 404 the registration marks are dropped so that a later pass connects the device
            // again. A live serial is also queued, since without buffered records nothing else
            // would bring it into a pass.
            if (e.status() == 404) {
                SerialSyncState& state = _serials[serial];
                state.registered = false;
                state.forgetSynced();
                if (pass.live(serial))
                    markPending(state);
            }
            recordFailure(serial, GatewayException::isRetryableStatus(e.status()));
            // The reason (Qt's, for the log) says why no answer came, a refused certificate too.
            const QString reason = e.reason();
            qCWarning(lcTelemetry).noquote() << QStringLiteral("ThingsBoard 同步失败: serial=%1 status=%2 code=%3")
                                                        .arg(serial)
                                                        .arg(e.status())
                                                        .arg(e.code())
                    + (reason.isEmpty() ? QString() : QStringLiteral(" reason=") + reason);
        } catch (const std::exception& e) {
            if (!pass.going())
                co_return;
            // Failures other than gateway answers, such as those of the store, count as retryable.
            recordFailure(serial, true);
            qCWarning(lcTelemetry).noquote()
                << QStringLiteral("ThingsBoard 同步失败: serial=%1 error=%2").arg(serial, uploadErrorText(e));
        }
    }
}

QCoro::Task<void> TelemetryUploader::syncLiveRegistration(QString serial, Pass pass)
{
    const int session = pass.session();
    auto current = [&] { return pass.going() && pass.session() == session; };
    for (;;) {
        if (!current() || !pass.live(serial))
            co_return;
        const SerialSyncState& live = _serials.at(serial);
        // Registration and revision are copied because the reference into the map may not outlive
        // the waits.
        const DeviceRegistration registration = *live.registration;
        const int revision = live.revision;
        if (live.isSynced(registration))
            co_return;
        // Stored before it is sent, so that a later pass can load it for the buffered records even
        // if the gateway cannot be reached now.
        co_await bufferRegistration(registration);
        if (!current())
            co_return;
        co_await _gateway.connectDevice(registration, true);
        if (!current())
            co_return;
        // Looked up again: the waits may have emptied the map.
        SerialSyncState& state = _serials[serial];
        // If revision 4 was sent and 5 arrived meanwhile, nothing is marked and the loop sends 5.
        // The serial stays in the waiting order until the revisions match.
        if (state.revision != revision)
            continue; // changed while it was sent: send the newer one
        state.markSynced(registration, revision);
        state.pendingOrder.reset();
        state.registered = true;
        state.clearBackoff();
        co_return;
    }
}

std::vector<TelemetryRecord> TelemetryUploader::_fitRequestBody(const QString& serial,
                                                                const std::vector<TelemetryRecord>& batch) const
{
    // Counts UTF-8 bytes of the compact text, not characters.
    auto size = [](const Json& value) {
        return static_cast<qint64>(value.dump(-1, ' ', false, Json::error_handler_t::replace).size());
    };
    // {"serialNumber":...,"points":[]} plus each point and the commas between them.
    qint64 total = size(GatewayClient::telemetryBody(serial, {}));
    std::vector<TelemetryRecord> kept;
    for (const TelemetryRecord& record : batch) {
        // The first record is kept even when it alone exceeds the limit, otherwise the queue could
        // never move past it. With total at 921000, a later point of 599 bytes plus its comma
        // gives exactly 921600 and still fits; one byte more ends the batch. Stopping there, not
        // skipping, keeps the records in order.
        const qint64 added = size(record.toGatewayPoint()) + (kept.empty() ? 0 : 1);
        if (!kept.empty() && total + added > kMaxRequestBodyBytes)
            break;
        total += added;
        kept.push_back(record);
    }
    return kept;
}

QCoro::Task<void> TelemetryUploader::_uploadSerialQueue(QString serial, Pass pass)
{
    while (pass.going()) {
        const std::vector<TelemetryRecord> batch = co_await _store.loadBatch(serial);
        if (batch.empty() || !pass.going())
            co_return;
        std::vector<TelemetryRecord> kept = _fitRequestBody(serial, batch);
        // The ids are collected before kept is moved into the upload.
        std::vector<qint64> ids;
        for (const TelemetryRecord& record : kept)
            ids.push_back(record.id.value_or(-1));
        co_await _gateway.uploadTelemetry(serial, std::move(kept));
        // An upload that throws skips this line, so its records stay buffered. There is no going()
        // check in between, because accepted records left in the buffer would be sent again.
        co_await _store.deleteRecords(std::move(ids));
        // Compares what was loaded, not what was sent: 1000 loaded and 430 sent loads again, while
        // 600 loaded and 430 sent leaves 170.
        if (batch.size() < static_cast<std::size_t>(TelemetryStore::kBatchLimit))
            co_return; // what the byte limit cut off waits for the next pass
    }
}

// Makes a state when there is none, so a serial whose registration could not even be loaded backs
// off too.
void TelemetryUploader::recordFailure(const QString& serial, bool retryable)
{
    _serials[serial].recordFailure(retryable, Clock::instance().nowUtc());
}
