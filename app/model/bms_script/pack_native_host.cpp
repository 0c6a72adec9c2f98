#include "model/bms_script/pack_native_host.h"

#include <stdexcept>

#include "appwrite/user_permissions.h"
#include "core/clock.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_script/pack_device_link.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_network_request.h"
#include "model/bms_script/pack_production_request.h"
#include "model/bms_script/pack_read_files.h"
#include "model/bms_script/pack_snapshot.h"

namespace {
} // namespace

PackNativeHost::PackNativeHost(Dependencies d)
    : _link(d.deviceLink ? *d.deviceLink : throw std::invalid_argument("PackNativeHost needs the device link")),
      _bmsModel(d.bmsModel ? *d.bmsModel : throw std::invalid_argument("PackNativeHost needs the device model")),
      _preferences(d.preferences ? *d.preferences : throw std::invalid_argument("PackNativeHost needs the preferences")),
      _permissions(d.permissions ? *d.permissions : throw std::invalid_argument("PackNativeHost needs the permissions")),
      _bluetooth(d.bluetooth ? *d.bluetooth : throw std::invalid_argument("PackNativeHost needs Bluetooth access")),
      _maps(d.maps ? *d.maps : throw std::invalid_argument("PackNativeHost needs the configuration maps")),
      _files(d.files ? *d.files : throw std::invalid_argument("PackNativeHost needs the file reads")),
      _gates(_link, _bmsModel, _preferences),
      _connections(_link, _bmsModel, _bluetooth, _gates),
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
    PackConnectionKey key;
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
            PackHostException::raise("INVALID_ARGUMENT", "deviceId is required.");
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
        PackHostException::raise("METHOD_NOT_FOUND", "Unknown host method.");
    Call call(std::move(method), std::move(params), std::move(context));
    const bool readFirst = route->reads == Reads::timeoutFirst;
    if (readFirst)
        _read(route->reads, call);
    if (route->gate != Gate::none)
        _gates.requireConsent();
    if (route->gate == Gate::connection) {
        _gates.requireConnected();
        call.key = _gates.connectionKey();
        packCheckExpectedDevice(call.params, call.key.deviceId);
    }
    if (!readFirst)
        _read(route->reads, call);
    auto handling = (this->*route->handle)(std::move(call));
    co_return co_await std::move(handling);
}

void PackNativeHost::dispose() { _connections.dispose(); }

// --- the handlers: each hands its call to the part that answers it ------------------------

QCoro::Task<Json> PackNativeHost::_listInterfaces(Call) { co_return PackConnectionControl::interfaces(); }

QCoro::Task<Json> PackNativeHost::_getConnection(Call) { co_return _connections.connection(); }

QCoro::Task<Json> PackNativeHost::_openFile(Call call)
{
    if (!_permissions.allows(AppFeature::configImport))
        PackHostException::raise("PERMISSION_DENIED", "config.import permission is required.");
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
                                               _gates.identityCheck(call.key));
    co_return co_await std::move(production);
}

QCoro::Task<Json> PackNativeHost::_deviceRead(Call call)
{
    auto reading = _reads.request(std::move(call.method), std::move(call.params), std::move(call.context),
                                  _gates.identityCheck(call.key), call.key.deviceId);
    co_return co_await std::move(reading);
}

QCoro::Task<Json> PackNativeHost::_readSnapshot(Call call)
{
    const std::optional<QString> interface = _link.communicationType();
    auto waiting = readNextPackSnapshot(_gates.identityCheck(call.key), _link, call.context, _bmsModel, call.timeout);
    const DynamicData data = co_await std::move(waiting);
    co_return packSnapshotToJson(data, call.key.deviceId, interface, Clock::instance().nowUtc(),
                                 _bmsModel.receivedFrameCount());
}

QCoro::Task<Json> PackNativeHost::_networkRequest(Call call)
{
    auto requesting = runPackNetworkRequest(_httpApi, _preferences, _gates, std::move(call.params),
                                            std::move(call.context));
    co_return co_await std::move(requesting);
}

QCoro::Task<Json> PackNativeHost::_scan(Call call)
{
    auto scanning = _connections.scan(std::move(call.params), std::move(call.context), call.timeout);
    co_return co_await std::move(scanning);
}

QCoro::Task<Json> PackNativeHost::_connect(Call call)
{
    auto connecting = _connections.connect(std::move(call.params), std::move(call.context), std::move(call.deviceId),
                                           call.timeout);
    co_return co_await std::move(connecting);
}

QCoro::Task<Json> PackNativeHost::_setAutomaticTesting(Call call)
{
    co_return _connections.setAutomaticTesting(call.params, call.context);
}

QCoro::Task<Json> PackNativeHost::_stopScan(Call) { co_return _connections.stopScan(); }

QCoro::Task<Json> PackNativeHost::_readRssi(Call call)
{
    auto reading = _connections.readRssi(std::move(call.context), std::move(call.key), call.timeout);
    co_return co_await std::move(reading);
}

QCoro::Task<Json> PackNativeHost::_disconnect(Call call)
{
    auto disconnecting = _connections.disconnect(std::move(call.context), call.timeout);
    co_return co_await std::move(disconnecting);
}
