#pragma once
// The transport to a BMS with a Bluetooth LE module: scans for names the user may see,
// connects and sets the link up (service fff0: requests written to fff5, replies notified
// on fff6; firmware transfer on fff7/fff8), and reports unexpected link drops.
#include <functional>
#include <optional>
#include <set>

#include <QBluetoothUuid>

#include "core/async_mutex.h"
#include "model/bms_model/bms_scan_serial.h"
#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/ble_central.h"
#include "model/bms_model/communication/ble_name_filter.h"

template<typename T>
class AsyncOneShot;

class BleCommunication final : public BaseCommunication {
    Q_OBJECT
public:
    static const QBluetoothUuid kServiceUuid;        // fff0
    static const QBluetoothUuid kWriteUuid;          // fff5: requests
    static const QBluetoothUuid kNotifyUuid;         // fff6: replies
    static const QBluetoothUuid kFallbackNotifyUuid; // fff4: modules without fff5
    static const QBluetoothUuid kOtaWriteUuid;       // fff7: firmware-transfer requests
    static const QBluetoothUuid kOtaNotifyUuid;      // fff8: firmware-transfer replies
    static constexpr int kRequestedMtu = 270;
    static constexpr Millis kConnectTimeout{60000};
    static constexpr Millis kSerialSearchTimeout{10000};
    static constexpr qint64 kFreshSignalMs = 3000;

    // Neither is owned; both outlive the transport.
    BleCommunication(BleCentral& central, BleNameFilter& nameFilter, QObject* parent = nullptr);
    ~BleCommunication() override;

    // The process's transport, created at first use on Qt Bluetooth and the user's grant.
    static BleCommunication& instance();

    QString typeName() const override { return QStringLiteral("BleCommunication"); }

    // Starts the scan; fails at once with a DiscoveryError when the adapter is missing or off.
    QCoro::Task<void> refreshDeviceList() override;
    QCoro::Task<void> stopDiscovery();
    QCoro::Task<bool> connect(DeviceInfo device) override;
    QCoro::Task<bool> disconnect(DeviceInfo device) override;
    QCoro::Task<bool> sendData(Bytes frame) override;
    QCoro::Task<Bytes> receiveData() override;

    bool hasOtaChannel() const override { return true; }
    QCoro::Task<bool> sendDataOta(Bytes frame) override;
    Bytes otaReceiveData() const override;

    // Scans for a device whose name carries the serial number; a copy of its entry, or none.
    QCoro::Task<std::optional<DeviceInfo>> findBySerial(BmsScanSerial serial);
    // A copy of the current device's entry with a signal reading at most 3 s old, or none.
    QCoro::Task<std::optional<DeviceInfo>> readConnectedSignal(Millis timeout);

    // Called once for each link drop the application did not cause.
    void setOnUnexpectedDisconnect(std::function<void()> handler) { _onUnexpectedDisconnect = std::move(handler); }

    bool discovering() const { return _discovering; }
    bool hasWriteCharacteristic() const { return _hasWriteCharacteristic; }
    bool hasOtaCharacteristic() const { return _hasOtaCharacteristic; }
    quint64 connectAttempt() const { return _connectAttempt; }
    std::optional<QString> targetDeviceId() const { return _targetDeviceId; }

private:
    struct SerialSearch;

    QCoro::Task<void> startScan(quint64 generation);
    QCoro::Task<bool> stopNativeScan();
    void onScanResult(const BleAdvertisement& advertisement);
    bool applyScanResult(const BleAdvertisement& advertisement);
    void onPermissionsChanged();
    void onConnectionChanged(const QString& deviceId, bool connected);
    QCoro::Task<void> setUpLink(QString deviceId);
    QCoro::Task<void> dropStaleLink(QString deviceId);
    void onLinkLost(const QString& deviceId);
    void onValueNotified(const QString& deviceId, const QUuid& characteristic, const Bytes& value);
    bool isCurrentDeviceId(const QString& deviceId) const;
    void clearCharacteristicFlags();
    void clearReceiveBuffers();
    void removeEntriesNotInUse(const std::function<bool(const DeviceInfo&)>& drop);

    BleCentral& _central;
    BleNameFilter& _nameFilter;

    Bytes _otaReceiveBuffer;
    quint64 _connectAttempt = 0;
    std::optional<QString> _targetDeviceId;
    std::optional<BmsScanSerial> _scanSerial;
    bool _discovering = false;
    AsyncMutex _scanLock;
    bool _nativeScanRunning = false;
    quint64 _scanGeneration = 0;
    QStringList _knownPrefixes;
    std::set<QString> _expectedDisconnects;
    std::function<void()> _onUnexpectedDisconnect;

    bool _hasWriteCharacteristic = false;
    bool _hasOtaCharacteristic = false;
    bool _routeScanResults = false;
    std::shared_ptr<SerialSearch> _serialSearch;
};
