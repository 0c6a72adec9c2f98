#pragma once
// The connection requests of a pack page: the transports it may use, the connection
// answer, scan, connect, disconnect, the signal strength and the automatic-testing flag.
// Connection changes go through the device link (the device panel's model), tagged with
// the pack session, exactly as the device panel makes them, one at a time; what a session
// leaves (the connection claim, a running scan, the hooks) it undoes when that session ends.
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json.h"
#include "model/bms_script/pack_host_gates.h"
#include "model/bms_script/pack_request_context.h"

class BluetoothAccess;
class BmsModel;
class PackDeviceLink;

class PackConnectionControl {
public:
    PackConnectionControl(PackDeviceLink& link, BmsModel& bmsModel, BluetoothAccess& bluetooth,
                          const PackHostGates& gates);
    PackConnectionControl(const PackConnectionControl&) = delete;
    PackConnectionControl& operator=(const PackConnectionControl&) = delete;

    // "communication.getInfo": the transport, its speed and its devices, and the live one.
    Json connection() const;
    // "communication.listInterfaces": the transports with their speeds.
    static Json interfaces();

    // The connection changes; each refuses while another change of any kind runs.
    QCoro::Task<Json> scan(Json params, PackRequestContext session, Millis timeout);
    QCoro::Task<Json> connect(Json params, PackRequestContext session, QString deviceId, Millis timeout);
    QCoro::Task<Json> disconnect(PackRequestContext session, Millis timeout);
    Json stopScan();
    // Needs a BLE connection; key: the connection the request began under.
    QCoro::Task<Json> readRssi(PackRequestContext session, PackConnectionKey key, Millis timeout);
    Json setAutomaticTesting(const Json& params, const PackRequestContext& session);

    // Gives up whatever is still held: the connection claim, the automatic-testing flag, a
    // running scan and the session callbacks.
    void dispose();

private:
    using Remover = std::function<void()>;

    // Runs one connection change; refuses while another change of any kind runs.
    QCoro::Task<Json> _changeConnection(PackRequestContext context, std::function<QCoro::Task<Json>()> operation);
    void _ownConnection(const PackRequestContext& context);
    void _stopDiscovery();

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
    BluetoothAccess& _bluetooth;
    const PackHostGates& _gates;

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
