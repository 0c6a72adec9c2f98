#pragma once
// The Bluetooth LE central on Qt Bluetooth: a low-energy device discovery agent for the
// scan, one QLowEnergyController per device, notifications through the client
// characteristic configuration descriptor and writes with response.
//
// Qt 6.4 offers no way to ask for an MTU; requestMtu reports the one the stack negotiated.
#include <map>
#include <memory>

#include <QBluetoothDeviceInfo>

#include "model/bms_model/communication/ble_central.h"

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;
class QLowEnergyService;
template<typename T>
class AsyncOneShot;

class QtBleCentral : public BleCentral {
    Q_OBJECT
public:
    explicit QtBleCentral(QObject* parent = nullptr);
    ~QtBleCentral() override;

    std::optional<DiscoveryFailure> adapterProblem() const override;
    // No adapter, or one that is off; none when the system's adapter can scan.
    static std::optional<DiscoveryFailure> systemAdapterProblem();
    QCoro::Task<void> startScan(QStringList namePrefixes) override;
    QCoro::Task<void> stopScan() override;
    QCoro::Task<void> connect(QString deviceId, Millis timeout) override;
    QCoro::Task<void> disconnect(QString deviceId) override;
    QCoro::Task<QList<BleServiceInfo>> discoverServices(QString deviceId) override;
    QCoro::Task<int> requestMtu(QString deviceId, int mtu) override;
    QCoro::Task<void> subscribe(QString deviceId, QBluetoothUuid characteristic) override;
    QCoro::Task<void> write(QString deviceId, QBluetoothUuid characteristic, Bytes value) override;

protected:
    // Asks the stack to set the link up; it answers with the controller's signals. The one
    // call that needs an adapter, so tests without one can play the stack.
    virtual void beginConnect(QLowEnergyController& controller);

private:
    struct Link;

    void onDeviceSeen(const QBluetoothDeviceInfo& info);
    static QString deviceIdOf(const QBluetoothDeviceInfo& info);
    std::shared_ptr<Link> upLink(const QString& deviceId) const;
    // The discovered service that holds the characteristic; throws when none does.
    static QLowEnergyService* serviceHolding(const Link& link, const QBluetoothUuid& characteristic);
    // Waits until the operation settles its shot; a link drop or the time-out fails it.
    static QCoro::Task<void> settle(Link& link, AsyncOneShot<std::monostate>& shot, const char* what);
    void dropLink(const QString& deviceId);
    // Made at the first scan: making one asks the system's Bluetooth service over D-Bus
    // and waits for its answer, which the start of the program need not.
    QBluetoothDeviceDiscoveryAgent& agent();

    QBluetoothDeviceDiscoveryAgent* _agent = nullptr;
    QStringList _prefixes;
    std::map<QString, QBluetoothDeviceInfo> _seen;
    std::map<QString, std::shared_ptr<Link>> _links;
};
