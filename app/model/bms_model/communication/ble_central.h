#pragma once
// The Bluetooth LE central client the Bluetooth transport runs on: scanning with a name
// prefix filter, connections, GATT discovery, notifications and writes with response.
// Production uses Qt Bluetooth (QtBleCentral); tests a fake driven by the simulator.
//
// Every operation reports failure by throwing BleError. Callbacks arrive on the UI loop.
#include <optional>
#include <stdexcept>

#include <QBluetoothUuid>
#include <QList>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/bytes.h"
#include "core/clock.h"
#include "model/bms_model/communication/discovery_error.h"

class BleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One advertisement seen by the scan.
struct BleAdvertisement {
    QString deviceId;
    std::optional<QString> name;
    int rssi = 0;
};

// One GATT service of a connected device and the characteristics it holds.
struct BleServiceInfo {
    QBluetoothUuid uuid;
    QList<QBluetoothUuid> characteristics;
};

class BleCentral : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What keeps a scan from finding anything (no adapter, adapter off); none when it can
    // scan. Asked before every scan; the default knows of no problem.
    virtual std::optional<DiscoveryFailure> adapterProblem() const { return std::nullopt; }
    // Reports devices whose advertised name starts with one of the prefixes.
    virtual QCoro::Task<void> startScan(QStringList namePrefixes) = 0;
    virtual QCoro::Task<void> stopScan() = 0;

    // Completes when the link is up (connectionChanged(id, true) has been emitted); throws
    // when the device refuses, the time-out passes or a disconnect cancels the attempt.
    virtual QCoro::Task<void> connect(QString deviceId, Millis timeout) = 0;
    // Takes the link down (or abandons a pending connect); a link that was up reports
    // connectionChanged(id, false).
    virtual QCoro::Task<void> disconnect(QString deviceId) = 0;

    virtual QCoro::Task<QList<BleServiceInfo>> discoverServices(QString deviceId) = 0;
    // Asks for an MTU and returns the one in effect.
    virtual QCoro::Task<int> requestMtu(QString deviceId, int mtu) = 0;
    // Turns notifications of a discovered characteristic on.
    virtual QCoro::Task<void> subscribe(QString deviceId, QBluetoothUuid characteristic) = 0;
    // Writes with response; completes when the device acknowledged.
    virtual QCoro::Task<void> write(QString deviceId, QBluetoothUuid characteristic, Bytes value) = 0;

Q_SIGNALS:
    void scanResult(const BleAdvertisement& advertisement);
    // A link came up or went down; only links that came up report going down.
    void connectionChanged(const QString& deviceId, bool connected);
    // The characteristic as a plain QUuid: a signal argument of Qt Bluetooth's own type would
    // need Qt Bluetooth loaded for its meta-type, at every start.
    void valueNotified(const QString& deviceId, const QUuid& characteristic, const Bytes& value);
};
