#pragma once
// The native side of the pack host interface: answers every host request of a pack page
// that is not about run records, behind the gates that keep a pack from doing more than
// the user allowed (the connection consent, a connected BMS, one connection change at a
// time). Connection changes go through the device link (the device panel's model), tagged with the pack
// session, exactly as the device panel makes them. One host serves the sessions of the
// process in turn and undoes a session's traces when that session ends.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "model/bms_script/pack_device_operations.h"
#include "model/bms_script/pack_device_reads.h"
#include "model/bms_script/pack_host_api.h"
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
    using Remover = std::function<void()>;

    // The connection a request began under: device-model session number and device id.
    struct ConnectionKey {
        QString modelSession;
        QString deviceId;
    };
    // One request as its handler gets it, with the parameters its route reads at the entry.
    struct Call;
    using Handler = QCoro::Task<Json> (PackNativeHost::*)(Call);
    enum class Gate;
    enum class Reads;
    struct Route;
    static const std::vector<Route>& _routes();
    static const Route* _route(const QString& method);
    static void _read(Reads reads, Call& call);

    Json _connection() const;
    static Json _interfaces();

    // The connection consent: preferences loaded and the upload consent given.
    void _requireConsent() const;
    void _requireConnected() const;
    // Runs one connection change; refuses while another change of any kind runs.
    QCoro::Task<Json> _changeConnection(PackRequestContext context, std::function<QCoro::Task<Json>()> operation);
    void _ownConnection(const PackRequestContext& context);
    void _stopDiscovery();
    ConnectionKey _connectionKey() const;
    // After every BMS read: consent, a connected BMS and still the same connection.
    void _checkIdentity(const ConnectionKey& key) const;
    std::function<void()> _identityCheck(const ConnectionKey& key) const;

    // --- the handlers of the routing table -----------------------------------------------
    QCoro::Task<Json> _openFile(Call call);
    QCoro::Task<Json> _readAsset(Call call);
    QCoro::Task<Json> _setAutomaticTesting(Call call);
    QCoro::Task<Json> _cancelOperations(Call call);
    // One HTTP request, ended at once when the consent is withdrawn while it runs.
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

    // --- the steps of the handlers ---------------------------------------------------------
    // Chooses the transport (and speed) a scan or connect asks for, as the device panel would.
    QCoro::Task<void> _selectInterface(Json params, PackRequestContext context);
    QCoro::Task<Json> _startScan(Json params, PackRequestContext scan, PackRequestContext session);
    // One start-up step of a scan, counted while it runs.
    QCoro::Task<void> _scanStep(PackRequestContext scan, std::function<QCoro::Task<void>()> step);
    struct ConnectAttempt;
    QCoro::Task<Json> _connectWithin(Json params, PackRequestContext session, QString deviceId, Millis timeout);
    QCoro::Task<Json> _connectSteps(Json params, QString deviceId, PackRequestContext connect,
                                    PackRequestContext session, std::shared_ptr<ConnectAttempt> attempt);
    // Takes down what a connect that ended early left connecting or connected, unless
    // somebody changed the connection since.
    void _undoConnect(const ConnectAttempt& attempt, const PackRequestContext& session);
    QCoro::Task<void> _disconnectForSession(PackRequestContext session);

    PackDeviceLink& _link;
    BmsModel& _bmsModel;
    PrivacyPreferences& _preferences;
    UserPermissions& _permissions;
    BluetoothAccess& _bluetooth;

    ConfigLimitFileModel& _maps;
    PackReadFiles& _files;

    PackHttpApi _httpApi;
    PackDeviceReads _reads;
    PackDeviceOperations _deviceOperations;
    std::optional<QString> _ownedSessionId;
    Remover _ownershipHook;
    bool _connectionChanging = false;
    int _scanStarts = 0;
    std::optional<PackRequestContext> _scanContext;
    int _scanGeneration = 0; // tells whether _scanContext is still a given scan's
    Remover _scanHook;
    Remover _rssiHook;
    Remover _automaticTestingHook;
};
