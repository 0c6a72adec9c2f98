#pragma once
// The native side of the pack host interface: routes every host request of a pack page
// that is not about run records, through the gates that keep a pack from doing more than
// the user allowed (the connection consent, a connected BMS, the expected device), to the
// part that answers it: the connection requests, the device reads, the production
// operations, the file reads or the HTTP API. Its routing table says, per method, how far
// the gates go and which parameters are read once at the entry. One host serves the
// sessions of the process in turn and undoes a session's traces when that session ends.
#include <vector>

#include <QString>
#include <QStringList>

#include "model/bms_script/pack_connection_control.h"
#include "model/bms_script/pack_device_operations.h"
#include "model/bms_script/pack_device_reads.h"
#include "model/bms_script/pack_host_api.h"
#include "model/bms_script/pack_host_gates.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"

class BluetoothAccess;
class BmsModel;
class ConfigLimitFileModel;
class PackReadFiles;
class PackDeviceLink;
class PrivacyPreferences;
class UserPermissions;

class PackNativeHost final : public PackHostApi {
public:
    // All required; they must outlive the host.
    struct Dependencies {
        PackDeviceLink* deviceLink = nullptr; // the device panel's transports and connection
        BmsModel* bmsModel = nullptr;
        PrivacyPreferences* preferences = nullptr;
        UserPermissions* permissions = nullptr;
        BluetoothAccess* bluetooth = nullptr;
        ConfigLimitFileModel* maps = nullptr;   // configuration maps of the production path
        PackReadFiles* files = nullptr;         // asset reads and the open dialog
    };

    // Throws std::invalid_argument when a dependency is missing.
    explicit PackNativeHost(Dependencies dependencies);
    ~PackNativeHost() override;
    PackNativeHost(const PackNativeHost&) = delete;
    PackNativeHost& operator=(const PackNativeHost&) = delete;

    // The methods the host answers, in the order of its routing table.
    static QStringList methods();

    QCoro::Task<Json> request(QString method, Json params, PackRequestContext context) override;
    // Gives up whatever the host still holds: the connection claim, the automatic-testing
    // flag, a running scan and the session callbacks.
    void dispose() override;

private:
    // One request as its handler gets it, with the parameters its route reads at the entry.
    struct Call;
    using Handler = QCoro::Task<Json> (PackNativeHost::*)(Call);
    enum class Gate;
    enum class Reads;
    struct Route;
    static const std::vector<Route>& _routes();
    static const Route* _route(const QString& method);
    static void _read(Reads reads, Call& call);

    // --- the handlers of the routing table: each hands its call to the part that answers it
    QCoro::Task<Json> _openFile(Call call);
    QCoro::Task<Json> _readAsset(Call call);
    QCoro::Task<Json> _setAutomaticTesting(Call call);
    QCoro::Task<Json> _cancelOperations(Call call);
    QCoro::Task<Json> _networkRequest(Call call);
    QCoro::Task<Json> _listInterfaces(Call call);
    QCoro::Task<Json> _getConnection(Call call);
    QCoro::Task<Json> _disconnect(Call call);
    QCoro::Task<Json> _stopScan(Call call);
    QCoro::Task<Json> _scan(Call call);
    QCoro::Task<Json> _connect(Call call);
    QCoro::Task<Json> _readRssi(Call call);
    QCoro::Task<Json> _readSnapshot(Call call);
    QCoro::Task<Json> _production(Call call);
    QCoro::Task<Json> _deviceRead(Call call);

    PackDeviceLink& _link;
    BmsModel& _bmsModel;
    PrivacyPreferences& _preferences;
    UserPermissions& _permissions;
    BluetoothAccess& _bluetooth;

    ConfigLimitFileModel& _maps;
    PackReadFiles& _files;

    PackHostGates _gates;
    PackConnectionControl _connections;
    PackHttpApi _httpApi;
    PackDeviceReads _reads;
    PackDeviceOperations _deviceOperations;
};
