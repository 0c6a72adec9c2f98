/*
 * Carries out a pack's connection requests on the shared device link. Scan, connect and disconnect
 * pass through _changeConnection, which admits one at a time and claims the connection for the
 * requesting session. What a session starts is tied to it by cancel hooks, whose removers are kept
 * in members so that a newer request can replace them. Since state can change during each wait,
 * activity, consent and link state are checked again afterwards. The owner's generation number
 * tells whether a connection still belongs to the attempt that wants to undo it.
 */
#include "model/bms_script/pack_connection_control.h"

#include <memory>
#include <stdexcept>

#include <QScopeGuard>

#include "core/async_one_shot.h"
#include "core/fire_and_forget.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/communication/ble_communication.h"
#include "model/bms_script/pack_connection_owner.h"
#include "model/bms_script/pack_device_link.h"
#include "model/bms_script/pack_host_exception.h"
#include "tools/bluetooth_access.h"

namespace {
// Empties the slot before running the remover, so it runs once even if the call leads back here;
// an empty slot is fine.
void take(std::function<void()>& remover)
{
    if (auto run = std::exchange(remover, {}))
        run();
}

Json optionalConnectionText(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); }

// "deviceId" is the key in the link's device map, "id" the device's own id. A missing name or id
// becomes an empty string, while a missing speed, RSSI or timestamp becomes null.
Json deviceObject(const QString& key, const DeviceInfo& info)
{
    Json device = Json::object();
    device["deviceId"] = key.toStdString();
    device["name"] = info.name.value_or(QString()).toStdString();
    device["id"] = info.id.value_or(QString()).toStdString();
    device["speed"] = optionalConnectionText(info.speed);
    device["rssi"] = info.rssi ? Json(*info.rssi) : Json();
    device["rssiTimestamp"] =
        info.rssiTimestamp ? Json(info.rssiTimestamp->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json();
    device["state"] = communicationStateName(info.state).toStdString();
    return device;
}

// The task's outcome, or `late` when the limit passes first (the task goes on).
QCoro::Task<void> withinLimit(QCoro::Task<void> task, Millis limit, PackHostException late)
{
    AsyncOneShot<> outcome;
    // The lambda captures nothing and takes its inputs as parameters, because those are kept in
    // the coroutine frame while captures would be lost with the lambda object.
    auto relay = [](QCoro::Task<void> work, AsyncOneShot<> out) -> QCoro::Task<void> {
        try {
            co_await std::move(work);
            out.resolve();
        } catch (...) {
            out.fail(std::current_exception());
        }
    };
    auto running = relay(std::move(task), outcome);
    const std::optional<std::monostate> finished = co_await outcome.wait(limit);
    if (!finished)
        throw late;
}
// Runs the call, then `after`, whatever the call's outcome.
QCoro::Task<void> thenRun(QCoro::Task<void> call, std::function<void()> after)
{
    const auto finally = qScopeGuard(after);
    co_await std::move(call);
}

QCoro::Task<bool> outcomeOf(AsyncOneShot<bool> outcome)
{
    // An outcome that ends without a value counts as not connected.
    const std::optional<bool> value = co_await outcome.wait();
    co_return value.value_or(false);
}
} // namespace

// What a connect must know to undo itself: set when it taps the device.
struct PackConnectionControl::ConnectAttempt {
    QString deviceId;
    std::optional<QString> transport;
    // Empty until the tap has begun. Until then _undoConnect does nothing, so a device that was
    // already connected is left alone.
    std::optional<std::int64_t> claim;
};

PackConnectionControl::PackConnectionControl(PackDeviceLink& link, BmsModel& bmsModel, BluetoothAccess& bluetooth,
                                             const PackHostGates& gates)
    : _link(link), _bmsModel(bmsModel), _bluetooth(bluetooth), _gates(gates)
{
}

void PackConnectionControl::dispose()
{
    // Ownership is released by hand because the hook that would do so at the session's end is
    // removed next.
    if (_ownedSessionId)
        _link.packConnectionOwner().release(*_ownedSessionId);
    take(_ownershipHook);
    _ownedSessionId.reset();
    _link.setAutomaticTesting(false);
    take(_automaticTestingHook);
    take(_rssiHook);
    if (auto scan = std::exchange(_scanContext, std::nullopt))
        scan->cancel();
    take(_scanHook);
}

Json PackConnectionControl::connection() const
{
    // "connected" and "connecting" follow the active device, whereas "device" is the live entry of
    // the list, or null if there is none.
    const std::optional<DeviceInfo> active = _link.activeDevice();
    Json device;
    Json devices = Json::array();
    for (const auto& [key, info] : _link.devices()) {
        Json entry = deviceObject(key, info);
        if (PackHostGates::isLive(info.state))
            device = entry;
        devices.push_back(std::move(entry));
    }
    const std::optional<QString>& transport = _link.communicationType();
    Json connection = Json::object();
    connection["connected"] = active && active->state == CommunicationState::connected;
    connection["connecting"] = active && active->state == CommunicationState::connecting;
    connection["changing"] = _link.changing();
    connection["discovering"] = _link.discovering();
    connection["receivedFrameCount"] = _bmsModel.receivedFrameCount();
    connection["interface"] = optionalConnectionText(transport);
    // The speed is null for BLE even if one is set on the link.
    connection["speed"] = transport == PackDeviceLink::kBle ? Json() : optionalConnectionText(_link.commSpeed());
    connection["device"] = std::move(device);
    connection["devices"] = std::move(devices);
    return connection;
}

Json PackConnectionControl::interfaces()
{
    Json list = Json::array();
    for (const QString& key : PackDeviceLink::transportKeys()) {
        Json speeds = Json::array();
        for (const QString& speed : PackDeviceLink::getCommSpeed(key))
            speeds.push_back(speed.toStdString());
        list.push_back(Json{{"id", key.toStdString()}, {"speeds", std::move(speeds)}});
    }
    return list;
}

QCoro::Task<Json> PackConnectionControl::_changeConnection(PackRequestContext context,
                                                    std::function<QCoro::Task<Json>()> operation)
{
    context.checkActive();
    // _scanStarts covers a scan step that is still running after the flag has been cleared.
    if (_connectionChanging || _scanStarts > 0 || _link.changing())
        PackHostException::raise("BUSY", "Another connection operation is in progress.");
    // There is no wait between the test above and this line, so no other request on the same loop
    // can slip in. The guard clears the flag on every way out, exceptions included.
    _connectionChanging = true;
    const auto done = qScopeGuard([this] { _connectionChanging = false; });
    _ownConnection(context);
    // The operation stays in this coroutine's frame until it has finished, which keeps its
    // captures alive across its waits.
    co_return co_await operation();
}

void PackConnectionControl::_ownConnection(const PackRequestContext& context)
{
    const QString session = context.sessionId();
    _link.packConnectionOwner().claim(session);
    // The claim above is made on every request, but one cancel hook per session is enough.
    if (_ownedSessionId == session)
        return;
    // Without this the end of the previous session would reset the ownership recorded for the new
    // one.
    take(_ownershipHook);
    _ownedSessionId = session;
    _ownershipHook = context.onCancel([this, session] {
        _link.packConnectionOwner().release(session);
        _ownedSessionId.reset();
    });
}

void PackConnectionControl::_stopDiscovery()
{
    // Does not wait for the stop to finish; the discovering flag is cleared straight away.
    fireAndForget(_link.stopDevicesStop(), "pack scan stop");
    _link.setDiscovering(false);
}

QCoro::Task<void> PackConnectionControl::_selectInterface(Json params, PackRequestContext context)
{
    // Without an interface parameter, or with null, the current one is kept, or BLE if none is
    // selected. A value that is not a string becomes an empty name, which the list check then
    // refuses.
    QString interface = _link.communicationType().value_or(PackDeviceLink::kBle);
    if (const auto it = params.find("interface"); it != params.end() && !it->is_null())
        interface = it->is_string() ? fromStd(it->get<std::string>()) : QString();
    if (!PackDeviceLink::transportKeys().contains(interface))
        PackHostException::raise("INVALID_ARGUMENT", "Interface is not available on this platform.");
    std::optional<QString> speed;
    // The speed is checked against the chosen interface's own list before anything is changed.
    if (const auto it = params.find("speed"); it != params.end() && !it->is_null()) {
        if (!it->is_string() || !PackDeviceLink::getCommSpeed(interface).contains(fromStd(it->get<std::string>())))
            PackHostException::raise("INVALID_ARGUMENT", "Unsupported interface speed.");
        speed = fromStd(it->get<std::string>());
    }

    // Only a switch to BLE asks for permission and adapter state; staying on BLE skips both.
    if (interface == PackDeviceLink::kBle && _link.communicationType() != PackDeviceLink::kBle) {
        bool poweredOn = false;
        try {
            bool granted = co_await _bluetooth.permissionsGranted();
            if (!granted) {
                co_await _bluetooth.requestPermissions();
                granted = co_await _bluetooth.permissionsGranted();
            }
            if (!granted)
                throw std::runtime_error("Bluetooth permission refused");
            context.checkActive();
            poweredOn = _bluetooth.adapterPoweredOn();
        } catch (const PackHostException&) {
            throw;
        } catch (...) {
            PackHostException::raise("PERMISSION_DENIED", "Bluetooth permission is required.");
        }
        if (!poweredOn)
            PackHostException::raise("BLUETOOTH_UNAVAILABLE", "Bluetooth must be enabled.");
    }

    context.checkActive();
    _gates.requireConsent();
    _link.init();
    if (_link.communicationType() != interface) {
        auto switching = _link.selectCommunicationType(interface, context.sessionId());
        co_await context.wait(std::move(switching));
    }
    // The switch may have gone through after the request ended, so discovery is stopped before
    // checkActive throws.
    if (!context.active())
        _stopDiscovery();
    context.checkActive();
    _gates.requireConsent();
    // The switch can end without the wanted interface being selected, and setting a speed would
    // then hit the wrong one.
    if (_link.communicationType() != interface)
        PackHostException::raise("BUSY", "Communication interface is changing.");
    if (speed) {
        // Asking for the speed already in use is allowed while connected; only a different one is
        // refused.
        if (_link.activeDevice() && speed != _link.commSpeed())
            PackHostException::raise("BUSY", "Disconnect before changing communication speed.");
        _link.setCommSpeed(speed);
    }
}

QCoro::Task<Json> PackConnectionControl::scan(Json params, PackRequestContext session, Millis timeout)
{
    auto operation = [this, params, session, timeout]() -> QCoro::Task<Json> {
        std::function<QCoro::Task<Json>(PackRequestContext)> start = [this, params, session](PackRequestContext scan) {
            return _startScan(params, std::move(scan), session);
        };
        // The timed operation passes a scan context of its own to _startScan, so a scan can be
        // stopped without ending the session.
        co_return co_await runPackTimedOperation(std::move(start), session, timeout);
    };
    co_return co_await _changeConnection(session, std::move(operation));
}

QCoro::Task<Json> PackConnectionControl::_startScan(Json params, PackRequestContext scan, PackRequestContext session)
{
    // Marks this scan as the latest. If it fails after a newer one has begun, the handler below
    // must not clear the newer one's context.
    const int generation = ++_scanGeneration;
    _scanContext = scan;
    // Removed only on failure. After success it stays registered, and cancelling the scan context
    // is then what stops the discovery.
    Remover stopWithScan = scan.onCancel([this] { _stopDiscovery(); });
    try {
        auto choose = [this, params, scan] { return _selectInterface(params, scan); };
        co_await _scanStep(scan, std::move(choose));
        auto discover = [this] { return _link.getDevicesListStart(); };
        co_await _scanStep(scan, std::move(discover));
    } catch (...) {
        stopWithScan();
        if (_scanGeneration == generation)
            _scanContext.reset();
        throw;
    }
    // The discovery goes on after the answer, until stopped or the session ends.
    take(_scanHook);
    // Ending the session cancels the scan, which in turn runs the stop hook registered above.
    _scanHook = session.onCancel([scan] { scan.cancel(); });
    co_return connection();
}

QCoro::Task<void> PackConnectionControl::_scanStep(PackRequestContext scan, std::function<QCoro::Task<void>()> step)
{
    // The count stays raised until the cleanup below is done, so no other connection change starts
    // in between.
    ++_scanStarts;
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    // A step may succeed after its scan has ended; the discovery it began is stopped here, and the
    // final check still reports the scan as ended.
    if (!scan.active())
        _stopDiscovery();
    --_scanStarts;
    if (failure)
        std::rethrow_exception(failure);
    scan.checkActive();
}

QCoro::Task<Json> PackConnectionControl::connect(Json params, PackRequestContext session, QString deviceId,
                                                 Millis timeout)
{
    auto operation = [this, params, session, deviceId, timeout]() -> QCoro::Task<Json> {
        co_return co_await _connectWithin(params, session, deviceId, timeout);
    };
    co_return co_await _changeConnection(session, std::move(operation));
}

QCoro::Task<Json> PackConnectionControl::_connectWithin(Json params, PackRequestContext session, QString deviceId,
                                                 Millis timeout)
{
    // A context of its own lets the timer cancel this attempt while the session stays active; the
    // end of the session cancels it too.
    PackRequestContext connect(session.sessionId());
    Remover unlink = session.onCancel([connect] { connect.cancel(); });
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->deviceId = deviceId;
    Remover undo = connect.onCancel([this, attempt, session] { _undoConnect(*attempt, session); });
    auto timedOut = std::make_shared<bool>(false);
    // The flag is set before cancelling, so the handler below can tell a timeout from other
    // failures.
    TimerHandle timer = Clock::instance().schedule(timeout, [connect, timedOut] {
        *timedOut = true;
        connect.cancel();
    });
    // Also runs after success; removing the undo hook is what lets the connection stay.
    const auto cleanUp = qScopeGuard([&] {
        timer.cancel();
        undo();
        unlink();
    });
    try {
        co_return co_await _connectSteps(std::move(params), deviceId, connect, session, attempt);
    } catch (...) {
        // Happens before the guard removes the undo hook, so every failure undoes a connection
        // this attempt began. When the timer fired, the error caught here is dropped in favour of
        // TIMEOUT.
        connect.cancel();
        if (!*timedOut)
            throw;
    }
    PackHostException::raise("TIMEOUT", "BMS connection timed out.");
}

QCoro::Task<Json> PackConnectionControl::_connectSteps(Json params, QString deviceId, PackRequestContext connect,
                                                PackRequestContext session, std::shared_ptr<ConnectAttempt> attempt)
{
    co_await _selectInterface(std::move(params), connect);
    connect.checkActive();
    const DeviceInfo* entry = _link.devices().find(deviceId);
    if (!entry)
        PackHostException::raise("DEVICE_NOT_FOUND", "Scan for this device before connecting.");
    // A tap on a connected device would disconnect it.
    if (entry->state == CommunicationState::connected)
        co_return connection();

    attempt->transport = _link.communicationType();
    AsyncOneShot<bool> outcome;
    // Settles the outcome from the device's state: connected gives true, connectErr gives false,
    // and other states leave it open. Once settled, later changes are ignored.
    auto observe = [this, deviceId, outcome]() mutable {
        const DeviceInfo* e = _link.devices().find(deviceId);
        if (!e || outcome.done())
            return;
        if (e->state == CommunicationState::connected)
            outcome.resolve(true);
        else if (e->state == CommunicationState::connectErr)
            outcome.resolve(false);
    };
    // Serves as the context object of the observation and lives only as long as this coroutine's
    // frame.
    QObject watching;
    _link.onChanged(&watching, observe);

    auto tapping = _link.connectDeviceClicked(deviceId, connect.sessionId());
    // Read before the tap is awaited, so a claim made by someone else during the tap shows up as a
    // different number.
    attempt->claim = _link.packConnectionOwner().generation();
    // A connect that ended while the tap ran is undone again once the tap is over.
    auto afterTap = [this, attempt, connect, session] {
        if (!connect.active())
            _undoConnect(*attempt, session);
    };
    auto tap = thenRun(std::move(tapping), std::move(afterTap));
    co_await connect.wait(std::move(tap));
    connect.checkActive();
    _gates.requireConsent();
    // Looks once more directly, in case the final state is already there and no further change
    // arrives.
    observe();
    const std::optional<DeviceInfo> active = _link.activeDevice();
    // No verdict and no connection in progress leaves nothing to wait for. Otherwise the wait
    // below has no limit of its own and relies on the timer in _connectWithin.
    if (!outcome.done() && !(active && active->state == CommunicationState::connecting))
        PackHostException::raise("CONNECT_FAILED", "BMS connection failed.");
    const bool connected = co_await connect.wait(outcomeOf(outcome));
    if (!connected)
        PackHostException::raise("CONNECT_FAILED", "BMS connection failed.");
    connect.checkActive();
    _gates.requireConsent();
    co_return connection();
}

void PackConnectionControl::_undoConnect(const ConnectAttempt& attempt, const PackRequestContext& session)
{
    // A changed transport or generation means the connection has since passed to another operation
    // and must not be cut.
    if (!attempt.claim || _link.communicationType() != attempt.transport
        || _link.packConnectionOwner().generation() != *attempt.claim)
        return;
    const DeviceInfo* entry = _link.devices().find(attempt.deviceId);
    if (!entry || !PackHostGates::isLive(entry->state))
        return;
    // BLE is disconnected for this one device directly, after the model has been shut down. Other
    // transports go through the link's own disconnect, unless the link is already changing.
    if (attempt.transport == PackDeviceLink::kBle) {
        _bmsModel.deinit();
        if (BleCommunication* ble = _link.bleTransport())
            fireAndForget(ble->disconnect(*entry), "pack connect undo");
    } else if (!_link.changing()) {
        fireAndForget(_disconnectForSession(session), "pack connect undo");
    }
}

QCoro::Task<void> PackConnectionControl::_disconnectForSession(PackRequestContext session)
{
    auto disconnecting = _link.connectDeviceClicked(QString(), session.sessionId());
    // Taken after the call has begun and before it is awaited, so a newer claim can be told apart
    // afterwards.
    const std::int64_t claim = _link.packConnectionOwner().generation();
    co_await std::move(disconnecting);
    // An ended session gives up its ownership here, but only if nobody has claimed the connection
    // in the meantime.
    if (!session.active() && _link.packConnectionOwner().generation() == claim)
        _link.packConnectionOwner().release(session.sessionId());
}

QCoro::Task<Json> PackConnectionControl::disconnect(PackRequestContext session, Millis timeout)
{
    auto operation = [this, session, timeout]() -> QCoro::Task<Json> {
        // An empty device id asks the link to disconnect. At the limit only the waiting ends; the
        // disconnection itself goes on.
        auto disconnecting = withinLimit(_link.connectDeviceClicked(QString(), session.sessionId()), timeout,
                                         PackHostException(QStringLiteral("TIMEOUT"),
                                                           QStringLiteral("BMS disconnection timed out.")));
        co_await session.wait(std::move(disconnecting));
        session.checkActive();
        // The link's call may return with a device still active, so the result is checked.
        if (_link.activeDevice())
            PackHostException::raise("DISCONNECT_FAILED", "BMS did not disconnect.");
        co_return connection();
    };
    co_return co_await _changeConnection(session, std::move(operation));
}

Json PackConnectionControl::stopScan()
{
    // This does not pass through _changeConnection, so it also works while a scan is still
    // starting, and that scan is cancelled with CANCELLED as its reason.
    if (auto scan = std::exchange(_scanContext, std::nullopt))
        scan->cancel(PackHostException(QStringLiteral("CANCELLED"), QStringLiteral("BMS scan was stopped.")));
    take(_scanHook);
    // Called directly as well, which stops a discovery that has no scan context.
    _stopDiscovery();
    return connection();
}

QCoro::Task<Json> PackConnectionControl::readRssi(PackRequestContext session, PackConnectionKey key, Millis timeout)
{
    BleCommunication* ble = _link.communicationType() == PackDeviceLink::kBle ? _link.bleTransport() : nullptr;
    if (!ble)
        PackHostException::raise("INVALID_ARGUMENT", "RSSI requires a BLE connection.");
    // Keeps a single hook however often RSSI is read. It stays after the reading and stops the BLE
    // scan when the session ends.
    take(_rssiHook);
    _rssiHook = session.onCancel([this] {
        if (_link.communicationType() == PackDeviceLink::kBle)
            fireAndForget(_link.stopDevicesStop(), "pack RSSI scan stop");
    });
    auto reading = ble->readConnectedSignal(timeout);
    const std::optional<DeviceInfo> sighting = co_await session.wait(std::move(reading));
    // The connection may have changed during the wait, and a reading must not be reported under
    // another connection's key.
    _gates.checkIdentity(key);
    if (!sighting || !sighting->rssi)
        PackHostException::raise("SIGNAL_UNAVAILABLE", "No live RSSI is available. On Windows/Linux the connected BMS must keep advertising.");
    Json answer = Json::object();
    answer["deviceId"] = key.deviceId.toStdString();
    answer["rssi"] = *sighting->rssi;
    answer["timestamp"] =
        sighting->rssiTimestamp ? Json(sighting->rssiTimestamp->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json();
    co_return answer;
}

Json PackConnectionControl::setAutomaticTesting(const Json& params, const PackRequestContext& session)
{
    const auto it = params.find("enabled");
    if (it == params.end() || !it->is_boolean())
        PackHostException::raise("INVALID_ARGUMENT", "enabled must be a boolean.");
    const bool enabled = it->get<bool>();
    // Consent is needed only to switch testing on; switching it off is possible without it.
    if (enabled)
        _gates.requireConsent();
    // The old hook goes first, so a session that enabled testing earlier cannot switch it off for
    // a later one.
    take(_automaticTestingHook);
    _link.setAutomaticTesting(enabled);
    if (enabled)
        _automaticTestingHook = session.onCancel([this] { _link.setAutomaticTesting(false); });
    return Json{{"enabled", enabled}};
}
