#pragma once
// A Bluetooth LE central with simulated BMS modules behind it, in virtual time. Each
// peripheral advertises while a scan runs, offers the module's GATT layout (service fff0
// with or without fff5/fff6, optionally fff7/fff8), feeds written frames to its simulator
// and notifies the simulator's replies cut to MTU - 3 bytes. Fault switches per peripheral.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bms_simulator.h"
#include "core/async_one_shot.h"
#include "model/bms_model/communication/ble_central.h"

struct FakeBlePeripheral {
    QString id;
    std::optional<QString> name;
    int rssi = -60;
    int firstAdvertMs = 0;      // after the scan starts
    int advertIntervalMs = 500;
    bool advertising = true;
    bool hasWriteCharacteristic = true; // fff5/fff6; without them the module has only fff4
    bool hasOtaCharacteristics = false; // fff7/fff8
    int maxMtu = 512;
    BmsSimulator* simulator = nullptr;  // answers frames written to fff5 (and fff7 without the next)

    // Faults.
    bool refusesConnect = false;
    bool ignoresConnect = false; // never answers: the connect runs into its time-out
    bool discoveryFails = false;
    bool mtuFails = false;
    std::optional<QBluetoothUuid> subscriptionFailsFor;
    bool writeFails = false;
    bool disconnectFails = false;

    // Link state, for tests to read.
    bool connected = false;
    int mtu = 23;
    QList<QBluetoothUuid> subscribed;
    std::vector<std::pair<QBluetoothUuid, Bytes>> writes;
    std::vector<std::size_t> notificationSizes;

    QList<QBluetoothUuid> characteristics() const;
    bool isSubscribed(const QBluetoothUuid& uuid) const { return subscribed.contains(uuid); }

private:
    friend class FakeBleCentral;
    BmsSimulator* otaSimulator = nullptr;
    QBluetoothUuid replyRoute;
    std::shared_ptr<AsyncOneShot<>> pendingConnect;
};

class FakeBleCentral final : public BleCentral {
    Q_OBJECT
public:
    explicit FakeBleCentral(QObject* parent = nullptr);
    ~FakeBleCentral() override;

    // Frames written to fff7 go to this module simulator instead, its replies come on fff8.
    void setOtaSimulator(FakeBlePeripheral& peripheral, BmsSimulator* module);

    // The peripheral stays at this address for the life of the central.
    FakeBlePeripheral& addPeripheral(const QString& id, std::optional<QString> name, BmsSimulator* simulator = nullptr);
    FakeBlePeripheral* peripheral(const QString& id);

    std::optional<DiscoveryFailure> adapterProblem() const override { return adapterFailure; }
    QCoro::Task<void> startScan(QStringList namePrefixes) override;
    QCoro::Task<void> stopScan() override;
    QCoro::Task<void> connect(QString deviceId, Millis timeout) override;
    QCoro::Task<void> disconnect(QString deviceId) override;
    QCoro::Task<QList<BleServiceInfo>> discoverServices(QString deviceId) override;
    QCoro::Task<int> requestMtu(QString deviceId, int mtu) override;
    QCoro::Task<void> subscribe(QString deviceId, QBluetoothUuid characteristic) override;
    QCoro::Task<void> write(QString deviceId, QBluetoothUuid characteristic, Bytes value) override;

    // The module's link drops (switched off, out of range).
    void dropLink(const QString& deviceId);
    // One advertisement of the peripheral now, when a scan runs (its filter applies).
    void advertiseNow(const QString& deviceId);
    // A notification from the module, delivered when the characteristic is subscribed.
    void notify(const QString& deviceId, const QBluetoothUuid& characteristic, const Bytes& value);

    // Scan state and switches.
    bool scanning() const { return _scanning; }
    QStringList scanFilter() const { return _filter; }
    int scanStarts() const { return _scanStarts; }
    int connectCalls() const { return _connectCalls; }
    int disconnectCalls() const { return _disconnectCalls; }
    bool honoursNameFilter = true; // false: reports every advertisement, as a lax stack might
    bool scanStartFails = false;
    bool scanStopFails = false;
    std::optional<DiscoveryFailure> adapterFailure; // no adapter, adapter off

    Millis scanDelay{5};
    Millis connectDelay{50};
    Millis discoveryDelay{20};
    Millis mtuDelay{10};
    Millis subscribeDelay{5};
    Millis writeDelay{5};
    Millis disconnectDelay{10};

private:
    FakeBlePeripheral& require(const QString& deviceId);
    void scheduleAdvert(FakeBlePeripheral& peripheral, Millis after);
    void emitAdvert(FakeBlePeripheral& peripheral);
    void takeDown(FakeBlePeripheral& peripheral);
    void deliverReply(FakeBlePeripheral& peripheral, const Bytes& bytes);
    void emitChunked(FakeBlePeripheral& peripheral, const QBluetoothUuid& characteristic, const Bytes& bytes);

    std::map<QString, std::unique_ptr<FakeBlePeripheral>> _peripherals;
    std::map<QString, TimerHandle> _advertTimers;
    bool _scanning = false;
    QStringList _filter;
    int _scanStarts = 0;
    int _connectCalls = 0;
    int _disconnectCalls = 0;
};
