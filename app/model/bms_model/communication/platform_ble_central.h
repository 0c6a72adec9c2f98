#pragma once
// The platform's Bluetooth LE central, from the Bluetooth library (data/bluetooth.so) that
// it loads at its first use: until a scan, a connect or an adapter check, nothing of Qt
// Bluetooth is loaded and the system's Bluetooth service is not asked. Without the library
// there is no adapter to scan with, and every operation fails with BleError.
#include <QString>

#include "model/bms_model/communication/ble_central.h"

class PlatformBleCentral final : public BleCentral {
    Q_OBJECT
public:
    explicit PlatformBleCentral(QObject* parent = nullptr);

    std::optional<DiscoveryFailure> adapterProblem() const override;
    QCoro::Task<void> startScan(QStringList namePrefixes) override;
    QCoro::Task<void> stopScan() override;
    QCoro::Task<void> connect(QString deviceId, Millis timeout) override;
    QCoro::Task<void> disconnect(QString deviceId) override;
    QCoro::Task<QList<BleServiceInfo>> discoverServices(QString deviceId) override;
    QCoro::Task<int> requestMtu(QString deviceId, int mtu) override;
    QCoro::Task<void> subscribe(QString deviceId, QBluetoothUuid characteristic) override;
    QCoro::Task<void> write(QString deviceId, QBluetoothUuid characteristic, Bytes value) override;

    // The adapter check of the library; false without it.
    static bool adapterPoweredOn();

private:
    // The library's central, made at the first call; none without the library.
    BleCentral* central() const;
    // central(), or BleError when the library could not be loaded.
    BleCentral& requiredCentral() const;

    mutable BleCentral* _central = nullptr;
};
