#include "model/bms_script/pack_native_host.h"

#include <memory>
#include <stdexcept>

#include <QScopeGuard>

#include "appwrite/user_permissions.h"
#include "core/async_one_shot.h"
#include "core/clock.h"
#include "core/fire_and_forget.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/communication/ble_communication.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_script/pack_connection_owner.h"
#include "model/bms_script/pack_device_link.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_production_request.h"
#include "model/bms_script/pack_read_files.h"
#include "model/bms_script/pack_snapshot.h"
#include "tools/bluetooth_access.h"
#include "privacy/privacy_preferences.h"

namespace {
[[noreturn]] void fail(const char* code, const char* message)
{
    throw PackHostException(QString::fromLatin1(code), QString::fromLatin1(message));
}

void take(std::function<void()>& remover)
{
    if (auto run = std::exchange(remover, {}))
        run();
}

Json optionalText(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); }

bool isLive(CommunicationState state)
{
    return state == CommunicationState::connected || state == CommunicationState::connecting;
}

Json deviceObject(const QString& key, const DeviceInfo& info)
{
    Json device = Json::object();
    device["deviceId"] = key.toStdString();
    device["name"] = info.name.value_or(QString()).toStdString();
    device["id"] = info.id.value_or(QString()).toStdString();
    device["speed"] = optionalText(info.speed);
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
    const std::optional<bool> value = co_await outcome.wait();
    co_return value.value_or(false);
}
} // namespace

// What a connect must know to undo itself: set when it taps the device.
struct PackNativeHost::ConnectAttempt {
    QString deviceId;
    std::optional<QString> transport;
    std::optional<std::int64_t> claim;
};

PackNativeHost::PackNativeHost(Dependencies d)
    : _link(d.deviceLink ? *d.deviceLink : throw std::invalid_argument("PackNativeHost needs the device link")),
      _bmsModel(d.bmsModel ? *d.bmsModel : throw std::invalid_argument("PackNativeHost needs the device model")),
      _preferences(d.preferences ? *d.preferences : throw std::invalid_argument("PackNativeHost needs the preferences")),
      _permissions(d.permissions ? *d.permissions : throw std::invalid_argument("PackNativeHost needs the permissions")),
      _bluetooth(d.bluetooth ? *d.bluetooth : throw std::invalid_argument("PackNativeHost needs Bluetooth access")),
      _maps(d.maps ? *d.maps : throw std::invalid_argument("PackNativeHost needs the configuration maps")),
      _files(d.files ? *d.files : throw std::invalid_argument("PackNativeHost needs the file reads")),
      _reads(_bmsModel, _permissions),
      _deviceOperations(_bmsModel, _permissions, _maps)
{
}

PackNativeHost::~PackNativeHost() = default;

// --- routing -----------------------------------------------------------------------------

// How far the gates go before a method's handler runs.
enum class PackNativeHost::Gate {
    none,       // no device use, or the handler checks the consent itself
    consent,    // the connection consent
    connection, // the consent, a connected BMS and the expected device (sets Call::key)
};

// The parameters a route reads at its entry, once.
enum class PackNativeHost::Reads {
    nothing,
    timeout,        // "timeoutMs"
    timeoutFirst,   // "timeoutMs", before any gate: a bad time-out of a read fails first
    connectTarget,  // "deviceId", then "timeoutMs"
};

struct PackNativeHost::Call {
    Call(QString m, Json p, PackRequestContext c) : method(std::move(m)), params(std::move(p)), context(std::move(c)) {}

    QString method;
    Json params;
    PackRequestContext context;
    Millis timeout{0};
    QString deviceId;
    ConnectionKey key;
};

struct PackNativeHost::Route {
    const char* method;
    Gate gate;
    Reads reads;
    Handler handle;
};

const std::vector<PackNativeHost::Route>& PackNativeHost::_routes()
{
    using G = Gate;
    using R = Reads;
    using H = PackNativeHost;
    static const std::vector<Route> table{
        {"files.open", G::none, R::nothing, &H::_openFile},
        {"files.readAsset", G::none, R::nothing, &H::_readAsset},
        {"bms.setAutomaticTesting", G::none, R::nothing, &H::_setAutomaticTesting},
        {"bms.cancelOperations", G::none, R::nothing, &H::_cancelOperations},
        {"network.request", G::none, R::nothing, &H::_networkRequest},
        {"communication.listInterfaces", G::none, R::nothing, &H::_listInterfaces},
        {"communication.getInfo", G::none, R::nothing, &H::_getConnection},
        {"bms.getConnection", G::none, R::nothing, &H::_getConnection},
        {"bms.disconnect", G::none, R::timeout, &H::_disconnect},
        {"bms.stopScan", G::none, R::nothing, &H::_stopScan},
        {"bms.scan", G::consent, R::timeout, &H::_scan},
        {"bms.connect", G::consent, R::connectTarget, &H::_connect},
        {"bms.readRssi", G::connection, R::timeoutFirst, &H::_readRssi},
        {"bms.readSnapshot", G::connection, R::timeoutFirst, &H::_readSnapshot},
        {"bms.calibrateTime", G::connection, R::nothing, &H::_production},
        {"bms.factoryReset", G::connection, R::nothing, &H::_production},
        {"bms.downloadConfiguration", G::connection, R::nothing, &H::_production},
        // The production reads take their own default time-out; the entry only checks it.
        {"bms.readConfiguration", G::connection, R::timeoutFirst, &H::_production},
        {"bms.readProductionInfo", G::connection, R::timeoutFirst, &H::_production},
        {"bms.readIdentity", G::connection, R::timeoutFirst, &H::_deviceRead},
        {"bms.readBatteryInfo", G::connection, R::timeoutFirst, &H::_deviceRead},
        {"bms.readRam", G::connection, R::timeoutFirst, &H::_deviceRead},
        {"bms.readLogs", G::connection, R::timeoutFirst, &H::_deviceRead},
    };
    return table;
}

const PackNativeHost::Route* PackNativeHost::_route(const QString& method)
{
    for (const Route& route : _routes())
        if (method == QLatin1String(route.method))
            return &route;
    return nullptr;
}

QStringList PackNativeHost::methods()
{
    QStringList names;
    for (const Route& route : _routes())
        names.append(QString::fromLatin1(route.method));
    return names;
}

void PackNativeHost::_read(Reads reads, Call& call)
{
    switch (reads) {
    case Reads::nothing: return;
    case Reads::timeout:
    case Reads::timeoutFirst: call.timeout = packTimeout(call.params); return;
    case Reads::connectTarget: {
        const auto it = call.params.find("deviceId");
        call.deviceId = it != call.params.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
        if (call.deviceId.isEmpty() || call.deviceId.size() > 1024)
            fail("INVALID_ARGUMENT", "deviceId is required.");
        call.timeout = packTimeout(call.params);
        return;
    }
    }
}

QCoro::Task<Json> PackNativeHost::request(QString method, Json params, PackRequestContext context)
{
    context.checkActive();
    const Route* route = _route(method);
    if (!route)
        fail("METHOD_NOT_FOUND", "Unknown host method.");
    Call call(std::move(method), std::move(params), std::move(context));
    const bool readFirst = route->reads == Reads::timeoutFirst;
    if (readFirst)
        _read(route->reads, call);
    if (route->gate != Gate::none)
        _requireConsent();
    if (route->gate == Gate::connection) {
        _requireConnected();
        call.key = _connectionKey();
        packCheckExpectedDevice(call.params, call.key.deviceId);
    }
    if (!readFirst)
        _read(route->reads, call);
    auto handling = (this->*route->handle)(std::move(call));
    co_return co_await std::move(handling);
}

void PackNativeHost::dispose()
{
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

// --- answers -----------------------------------------------------------------------------

Json PackNativeHost::_connection() const
{
    const std::optional<DeviceInfo> active = _link.activeDevice();
    Json device;
    Json devices = Json::array();
    for (const auto& [key, info] : _link.devices()) {
        Json entry = deviceObject(key, info);
        if (isLive(info.state))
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
    connection["interface"] = optionalText(transport);
    connection["speed"] = transport == PackDeviceLink::kBle ? Json() : optionalText(_link.commSpeed());
    connection["device"] = std::move(device);
    connection["devices"] = std::move(devices);
    return connection;
}

Json PackNativeHost::_interfaces()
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

QCoro::Task<Json> PackNativeHost::_listInterfaces(Call) { co_return _interfaces(); }

QCoro::Task<Json> PackNativeHost::_getConnection(Call) { co_return _connection(); }

// --- gates -------------------------------------------------------------------------------

void PackNativeHost::_requireConsent() const
{
    if (!_preferences.deviceUseAllowed())
        fail("CONSENT_REQUIRED", "Enable the application connection consent before using BMS interfaces.");
}

void PackNativeHost::_requireConnected() const
{
    const std::optional<DeviceInfo> active = _link.activeDevice();
    if (!active || active->state != CommunicationState::connected || !_bmsModel.isRunning())
        fail("NOT_CONNECTED", "Connect a BMS before reading data.");
}

PackNativeHost::ConnectionKey PackNativeHost::_connectionKey() const
{
    const Json device = _connection()["device"];
    return {_bmsModel.configSessionId().section(QLatin1Char(':'), 0, 0),
            device.is_object() ? fromStd(device["deviceId"].get<std::string>()) : QString()};
}

std::function<void()> PackNativeHost::_identityCheck(const ConnectionKey& key) const
{
    return [this, key] { _checkIdentity(key); };
}

void PackNativeHost::_checkIdentity(const ConnectionKey& key) const
{
    _requireConsent();
    _requireConnected();
    const ConnectionKey now = _connectionKey();
    if (now.modelSession != key.modelSession || now.deviceId != key.deviceId)
        fail("CONNECTION_CHANGED", "The BMS connection changed during this request.");
}

QCoro::Task<Json> PackNativeHost::_changeConnection(PackRequestContext context,
                                                    std::function<QCoro::Task<Json>()> operation)
{
    context.checkActive();
    if (_connectionChanging || _scanStarts > 0 || _link.changing())
        fail("BUSY", "Another connection operation is in progress.");
    _connectionChanging = true;
    const auto done = qScopeGuard([this] { _connectionChanging = false; });
    _ownConnection(context);
    co_return co_await operation();
}

void PackNativeHost::_ownConnection(const PackRequestContext& context)
{
    const QString session = context.sessionId();
    _link.packConnectionOwner().claim(session);
    if (_ownedSessionId == session)
        return;
    take(_ownershipHook);
    _ownedSessionId = session;
    _ownershipHook = context.onCancel([this, session] {
        _link.packConnectionOwner().release(session);
        _ownedSessionId.reset();
    });
}

void PackNativeHost::_stopDiscovery()
{
    fireAndForget(_link.stopDevicesStop(), "pack scan stop");
    _link.setDiscovering(false);
}

// --- methods -----------------------------------------------------------------------------

QCoro::Task<Json> PackNativeHost::_openFile(Call call)
{
    if (!_permissions.allows(AppFeature::configImport))
        fail("PERMISSION_DENIED", "config.import permission is required.");
    auto opening = _files.open(std::move(call.params), std::move(call.context));
    co_return co_await std::move(opening);
}

QCoro::Task<Json> PackNativeHost::_readAsset(Call call)
{
    auto reading = _files.readAsset(std::move(call.params), std::move(call.context));
    co_return co_await std::move(reading);
}

QCoro::Task<Json> PackNativeHost::_cancelOperations(Call call)
{
    co_return Json{{"cancelled", _deviceOperations.cancel(call.context.sessionId())}};
}

QCoro::Task<Json> PackNativeHost::_production(Call call)
{
    auto production = runPackProductionRequest(_deviceOperations, _preferences, std::move(call.method),
                                               std::move(call.params), std::move(call.context),
                                               _identityCheck(call.key));
    co_return co_await std::move(production);
}

QCoro::Task<Json> PackNativeHost::_deviceRead(Call call)
{
    auto reading = _reads.request(std::move(call.method), std::move(call.params), std::move(call.context),
                                  _identityCheck(call.key), call.key.deviceId);
    co_return co_await std::move(reading);
}

QCoro::Task<Json> PackNativeHost::_readSnapshot(Call call)
{
    const std::optional<QString> interface = _link.communicationType();
    auto waiting = readNextPackSnapshot(_identityCheck(call.key), _link, call.context, _bmsModel, call.timeout);
    const DynamicData data = co_await std::move(waiting);
    co_return packSnapshotToJson(data, call.key.deviceId, interface, Clock::instance().nowUtc(),
                                 _bmsModel.receivedFrameCount());
}

QCoro::Task<void> PackNativeHost::_selectInterface(Json params, PackRequestContext context)
{
    QString interface = _link.communicationType().value_or(PackDeviceLink::kBle);
    if (const auto it = params.find("interface"); it != params.end() && !it->is_null())
        interface = it->is_string() ? fromStd(it->get<std::string>()) : QString();
    if (!PackDeviceLink::transportKeys().contains(interface))
        fail("INVALID_ARGUMENT", "Interface is not available on this platform.");
    std::optional<QString> speed;
    if (const auto it = params.find("speed"); it != params.end() && !it->is_null()) {
        if (!it->is_string() || !PackDeviceLink::getCommSpeed(interface).contains(fromStd(it->get<std::string>())))
            fail("INVALID_ARGUMENT", "Unsupported interface speed.");
        speed = fromStd(it->get<std::string>());
    }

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
            fail("PERMISSION_DENIED", "Bluetooth permission is required.");
        }
        if (!poweredOn)
            fail("BLUETOOTH_UNAVAILABLE", "Bluetooth must be enabled.");
    }

    context.checkActive();
    _requireConsent();
    _link.init();
    if (_link.communicationType() != interface) {
        auto switching = _link.selectCommunicationType(interface, context.sessionId());
        co_await context.wait(std::move(switching));
    }
    if (!context.active())
        _stopDiscovery();
    context.checkActive();
    _requireConsent();
    if (_link.communicationType() != interface)
        fail("BUSY", "Communication interface is changing.");
    if (speed) {
        if (_link.activeDevice() && speed != _link.commSpeed())
            fail("BUSY", "Disconnect before changing communication speed.");
        _link.setCommSpeed(speed);
    }
}

QCoro::Task<Json> PackNativeHost::_scan(Call call)
{
    auto operation = [this, params = call.params, session = call.context, timeout = call.timeout]() -> QCoro::Task<Json> {
        std::function<QCoro::Task<Json>(PackRequestContext)> start = [this, params, session](PackRequestContext scan) {
            return _startScan(params, std::move(scan), session);
        };
        co_return co_await runPackTimedOperation(std::move(start), session, timeout);
    };
    co_return co_await _changeConnection(call.context, std::move(operation));
}

QCoro::Task<Json> PackNativeHost::_startScan(Json params, PackRequestContext scan, PackRequestContext session)
{
    const int generation = ++_scanGeneration;
    _scanContext = scan;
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
    _scanHook = session.onCancel([scan] { scan.cancel(); });
    co_return _connection();
}

QCoro::Task<void> PackNativeHost::_scanStep(PackRequestContext scan, std::function<QCoro::Task<void>()> step)
{
    ++_scanStarts;
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!scan.active())
        _stopDiscovery();
    --_scanStarts;
    if (failure)
        std::rethrow_exception(failure);
    scan.checkActive();
}

QCoro::Task<Json> PackNativeHost::_connect(Call call)
{
    auto operation = [this, params = call.params, session = call.context, deviceId = call.deviceId,
                      timeout = call.timeout]() -> QCoro::Task<Json> {
        co_return co_await _connectWithin(params, session, deviceId, timeout);
    };
    co_return co_await _changeConnection(call.context, std::move(operation));
}

QCoro::Task<Json> PackNativeHost::_connectWithin(Json params, PackRequestContext session, QString deviceId,
                                                 Millis timeout)
{
    PackRequestContext connect(session.sessionId());
    Remover unlink = session.onCancel([connect] { connect.cancel(); });
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->deviceId = deviceId;
    Remover undo = connect.onCancel([this, attempt, session] { _undoConnect(*attempt, session); });
    auto timedOut = std::make_shared<bool>(false);
    TimerHandle timer = Clock::instance().schedule(timeout, [connect, timedOut] {
        *timedOut = true;
        connect.cancel();
    });
    const auto cleanUp = qScopeGuard([&] {
        timer.cancel();
        undo();
        unlink();
    });
    try {
        co_return co_await _connectSteps(std::move(params), deviceId, connect, session, attempt);
    } catch (...) {
        connect.cancel();
        if (!*timedOut)
            throw;
    }
    fail("TIMEOUT", "BMS connection timed out.");
}

QCoro::Task<Json> PackNativeHost::_connectSteps(Json params, QString deviceId, PackRequestContext connect,
                                                PackRequestContext session, std::shared_ptr<ConnectAttempt> attempt)
{
    co_await _selectInterface(std::move(params), connect);
    connect.checkActive();
    const DeviceInfo* entry = _link.devices().find(deviceId);
    if (!entry)
        fail("DEVICE_NOT_FOUND", "Scan for this device before connecting.");
    // A tap on a connected device would disconnect it.
    if (entry->state == CommunicationState::connected)
        co_return _connection();

    attempt->transport = _link.communicationType();
    AsyncOneShot<bool> outcome;
    auto observe = [this, deviceId, outcome]() mutable {
        const DeviceInfo* e = _link.devices().find(deviceId);
        if (!e || outcome.done())
            return;
        if (e->state == CommunicationState::connected)
            outcome.resolve(true);
        else if (e->state == CommunicationState::connectErr)
            outcome.resolve(false);
    };
    QObject watching;
    _link.onChanged(&watching, observe);

    auto tapping = _link.connectDeviceClicked(deviceId, connect.sessionId());
    attempt->claim = _link.packConnectionOwner().generation();
    // A connect that ended while the tap ran is undone again once the tap is over.
    auto afterTap = [this, attempt, connect, session] {
        if (!connect.active())
            _undoConnect(*attempt, session);
    };
    auto tap = thenRun(std::move(tapping), std::move(afterTap));
    co_await connect.wait(std::move(tap));
    connect.checkActive();
    _requireConsent();
    observe();
    const std::optional<DeviceInfo> active = _link.activeDevice();
    if (!outcome.done() && !(active && active->state == CommunicationState::connecting))
        fail("CONNECT_FAILED", "BMS connection failed.");
    const bool connected = co_await connect.wait(outcomeOf(outcome));
    if (!connected)
        fail("CONNECT_FAILED", "BMS connection failed.");
    connect.checkActive();
    _requireConsent();
    co_return _connection();
}

void PackNativeHost::_undoConnect(const ConnectAttempt& attempt, const PackRequestContext& session)
{
    if (!attempt.claim || _link.communicationType() != attempt.transport
        || _link.packConnectionOwner().generation() != *attempt.claim)
        return;
    const DeviceInfo* entry = _link.devices().find(attempt.deviceId);
    if (!entry || !isLive(entry->state))
        return;
    if (attempt.transport == PackDeviceLink::kBle) {
        _bmsModel.deinit();
        if (BleCommunication* ble = _link.bleTransport())
            fireAndForget(ble->disconnect(*entry), "pack connect undo");
    } else if (!_link.changing()) {
        fireAndForget(_disconnectForSession(session), "pack connect undo");
    }
}

QCoro::Task<void> PackNativeHost::_disconnectForSession(PackRequestContext session)
{
    auto disconnecting = _link.connectDeviceClicked(QString(), session.sessionId());
    const std::int64_t claim = _link.packConnectionOwner().generation();
    co_await std::move(disconnecting);
    if (!session.active() && _link.packConnectionOwner().generation() == claim)
        _link.packConnectionOwner().release(session.sessionId());
}

QCoro::Task<Json> PackNativeHost::_setAutomaticTesting(Call call)
{
    const auto it = call.params.find("enabled");
    if (it == call.params.end() || !it->is_boolean())
        fail("INVALID_ARGUMENT", "enabled must be a boolean.");
    const bool enabled = it->get<bool>();
    if (enabled)
        _requireConsent();
    take(_automaticTestingHook);
    _link.setAutomaticTesting(enabled);
    if (enabled)
        _automaticTestingHook = call.context.onCancel([this] { _link.setAutomaticTesting(false); });
    co_return Json{{"enabled", enabled}};
}

QCoro::Task<Json> PackNativeHost::_stopScan(Call)
{
    if (auto scan = std::exchange(_scanContext, std::nullopt))
        scan->cancel(PackHostException(QStringLiteral("CANCELLED"), QStringLiteral("BMS scan was stopped.")));
    take(_scanHook);
    _stopDiscovery();
    co_return _connection();
}

QCoro::Task<Json> PackNativeHost::_readRssi(Call call)
{
    BleCommunication* ble = _link.communicationType() == PackDeviceLink::kBle ? _link.bleTransport() : nullptr;
    if (!ble)
        fail("INVALID_ARGUMENT", "RSSI requires a BLE connection.");
    const PackRequestContext session = call.context;
    const ConnectionKey key = call.key;
    take(_rssiHook);
    _rssiHook = session.onCancel([this] {
        if (_link.communicationType() == PackDeviceLink::kBle)
            fireAndForget(_link.stopDevicesStop(), "pack RSSI scan stop");
    });
    auto reading = ble->readConnectedSignal(call.timeout);
    const std::optional<DeviceInfo> sighting = co_await session.wait(std::move(reading));
    _checkIdentity(key);
    if (!sighting || !sighting->rssi)
        fail("SIGNAL_UNAVAILABLE", "No live RSSI is available. On Windows/Linux the connected BMS must keep advertising.");
    Json answer = Json::object();
    answer["deviceId"] = key.deviceId.toStdString();
    answer["rssi"] = *sighting->rssi;
    answer["timestamp"] =
        sighting->rssiTimestamp ? Json(sighting->rssiTimestamp->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json();
    co_return answer;
}

QCoro::Task<Json> PackNativeHost::_disconnect(Call call)
{
    auto operation = [this, session = call.context, timeout = call.timeout]() -> QCoro::Task<Json> {
        auto disconnecting = withinLimit(_link.connectDeviceClicked(QString(), session.sessionId()), timeout,
                                         PackHostException(QStringLiteral("TIMEOUT"),
                                                           QStringLiteral("BMS disconnection timed out.")));
        co_await session.wait(std::move(disconnecting));
        session.checkActive();
        if (_link.activeDevice())
            fail("DISCONNECT_FAILED", "BMS did not disconnect.");
        co_return _connection();
    };
    co_return co_await _changeConnection(call.context, std::move(operation));
}

QCoro::Task<Json> PackNativeHost::_networkRequest(Call call)
{
    _requireConsent();
    PackRequestContext network(call.context.sessionId());
    auto unlink = call.context.onCancel([network]() mutable { network.cancel(); });
    auto withdrawn = std::make_shared<bool>(false);
    auto watch = [this, network, withdrawn]() mutable {
        if (_preferences.deviceUseAllowed())
            return;
        *withdrawn = true;
        network.cancel();
    };
    QObject watching;
    QObject::connect(&_preferences, &PrivacyPreferences::changed, &watching, watch);
    const auto cleanUp = qScopeGuard([&] {
        QObject::disconnect(&_preferences, nullptr, &watching, nullptr);
        unlink();
    });
    watch();

    try {
        Json answer = co_await _httpApi.request(std::move(call.params), network);
        _requireConsent();
        co_return answer;
    } catch (const PackHostException&) {
        if (!*withdrawn)
            throw;
    }
    fail("CONSENT_REQUIRED", "Connection consent was withdrawn.");
}
