#include "fakes/fake_ble_central.h"

#include <algorithm>
#include <stdexcept>

#include "model/bms_model/communication/ble_communication.h"

namespace {
QBluetoothUuid uuid16(quint16 value) { return QBluetoothUuid(value); }
} // namespace

QList<QBluetoothUuid> FakeBlePeripheral::characteristics() const
{
    QList<QBluetoothUuid> list{uuid16(0xfff1), uuid16(0xfff2), uuid16(0xfff3), BleCommunication::kFallbackNotifyUuid};
    if (hasWriteCharacteristic)
        list << BleCommunication::kWriteUuid << BleCommunication::kNotifyUuid;
    if (hasOtaCharacteristics)
        list << BleCommunication::kOtaWriteUuid << BleCommunication::kOtaNotifyUuid;
    return list;
}

FakeBleCentral::FakeBleCentral(QObject* parent) : BleCentral(parent) {}

FakeBleCentral::~FakeBleCentral() = default;

FakeBlePeripheral& FakeBleCentral::addPeripheral(const QString& id, std::optional<QString> name, BmsSimulator* simulator)
{
    auto& slot = _peripherals[id];
    if (slot)
        throw std::logic_error("peripheral added twice");
    slot = std::make_unique<FakeBlePeripheral>();
    FakeBlePeripheral& p = *slot;
    p.id = id;
    p.name = std::move(name);
    p.simulator = simulator;
    if (simulator)
        QObject::connect(simulator, &BmsSimulator::bytesToHost, this, [this, &p](const Bytes& bytes) { deliverReply(p, bytes); });
    if (_scanning)
        scheduleAdvert(p, Millis(p.firstAdvertMs));
    return p;
}

void FakeBleCentral::setOtaSimulator(FakeBlePeripheral& p, BmsSimulator* module)
{
    p.otaSimulator = module;
    if (module)
        QObject::connect(module, &BmsSimulator::bytesToHost, this, [this, &p](const Bytes& bytes) {
            if (p.connected && p.isSubscribed(BleCommunication::kOtaNotifyUuid))
                emitChunked(p, BleCommunication::kOtaNotifyUuid, bytes);
        });
}

FakeBlePeripheral* FakeBleCentral::peripheral(const QString& id)
{
    auto it = _peripherals.find(id);
    return it == _peripherals.end() ? nullptr : it->second.get();
}

FakeBlePeripheral& FakeBleCentral::require(const QString& deviceId)
{
    FakeBlePeripheral* p = peripheral(deviceId);
    if (!p || !p->connected)
        throw BleError("not connected");
    return *p;
}

// ---- scanning ----

QCoro::Task<void> FakeBleCentral::startScan(QStringList namePrefixes)
{
    co_await sleepFor(scanDelay);
    if (scanStartFails)
        throw BleError("scan could not start");
    _scanning = true;
    _filter = std::move(namePrefixes);
    ++_scanStarts;
    _advertTimers.clear();
    for (auto& [id, p] : _peripherals)
        scheduleAdvert(*p, Millis(p->firstAdvertMs));
}

QCoro::Task<void> FakeBleCentral::stopScan()
{
    co_await sleepFor(scanDelay);
    if (scanStopFails)
        throw BleError("scan could not stop");
    _scanning = false;
    _advertTimers.clear();
}

void FakeBleCentral::scheduleAdvert(FakeBlePeripheral& p, Millis after)
{
    _advertTimers[p.id] = Clock::instance().schedule(after, [this, &p] {
        if (!_scanning)
            return;
        if (p.advertising)
            emitAdvert(p);
        scheduleAdvert(p, Millis(std::max(1, p.advertIntervalMs)));
    });
}

void FakeBleCentral::emitAdvert(FakeBlePeripheral& p)
{
    if (honoursNameFilter) {
        const bool wanted = p.name && std::any_of(_filter.begin(), _filter.end(), [&](const QString& prefix) {
                                return p.name->startsWith(prefix);
                            });
        if (!wanted)
            return;
    }
    BleAdvertisement advertisement;
    advertisement.deviceId = p.id;
    advertisement.name = p.name;
    advertisement.rssi = p.rssi;
    Q_EMIT scanResult(advertisement);
}

void FakeBleCentral::advertiseNow(const QString& deviceId)
{
    if (auto* p = peripheral(deviceId); p && _scanning)
        emitAdvert(*p);
}

// ---- links ----

QCoro::Task<void> FakeBleCentral::connect(QString deviceId, Millis timeout)
{
    ++_connectCalls;
    FakeBlePeripheral* p = peripheral(deviceId);
    if (!p)
        throw BleError("unknown device");
    if (p->connected)
        co_return;
    auto cancel = std::make_shared<AsyncOneShot<>>();
    p->pendingConnect = cancel;
    const bool answers = !p->ignoresConnect;
    Millis wait = timeout; // a module that never answers runs into the time-out
    if (answers)
        wait = connectDelay;
    auto cancelled = co_await cancel->wait(wait);
    if (p->pendingConnect == cancel)
        p->pendingConnect.reset();
    if (cancelled)
        throw BleError("connection cancelled");
    if (!answers)
        throw BleError("connection timed out");
    if (p->refusesConnect)
        throw BleError("connection refused");
    p->connected = true;
    p->mtu = 23;
    p->subscribed.clear();
    Q_EMIT connectionChanged(deviceId, true);
}

QCoro::Task<void> FakeBleCentral::disconnect(QString deviceId)
{
    ++_disconnectCalls;
    FakeBlePeripheral* p = peripheral(deviceId);
    if (!p)
        co_return;
    if (p->pendingConnect)
        p->pendingConnect->resolve();
    if (p->disconnectFails)
        throw BleError("disconnect failed");
    if (!p->connected)
        co_return;
    co_await sleepFor(disconnectDelay);
    if (p->connected)
        takeDown(*p);
}

void FakeBleCentral::dropLink(const QString& deviceId)
{
    if (auto* p = peripheral(deviceId); p && p->connected)
        takeDown(*p);
}

void FakeBleCentral::takeDown(FakeBlePeripheral& p)
{
    p.connected = false;
    p.subscribed.clear();
    Q_EMIT connectionChanged(p.id, false);
}

QCoro::Task<QList<BleServiceInfo>> FakeBleCentral::discoverServices(QString deviceId)
{
    co_await sleepFor(discoveryDelay);
    FakeBlePeripheral& p = require(deviceId);
    if (p.discoveryFails)
        throw BleError("service discovery failed");
    QList<BleServiceInfo> services;
    services.push_back(BleServiceInfo{uuid16(0x1800), {uuid16(0x2a00)}});
    services.push_back(BleServiceInfo{BleCommunication::kServiceUuid, p.characteristics()});
    co_return services;
}

QCoro::Task<int> FakeBleCentral::requestMtu(QString deviceId, int mtu)
{
    co_await sleepFor(mtuDelay);
    FakeBlePeripheral& p = require(deviceId);
    if (p.mtuFails)
        throw BleError("MTU request refused");
    p.mtu = std::min(mtu, p.maxMtu);
    co_return p.mtu;
}

QCoro::Task<void> FakeBleCentral::subscribe(QString deviceId, QBluetoothUuid characteristic)
{
    co_await sleepFor(subscribeDelay);
    FakeBlePeripheral& p = require(deviceId);
    if (!p.characteristics().contains(characteristic))
        throw BleError("no such characteristic");
    if (p.subscriptionFailsFor == characteristic)
        throw BleError("notifications refused");
    if (!p.subscribed.contains(characteristic))
        p.subscribed.push_back(characteristic);
}

QCoro::Task<void> FakeBleCentral::write(QString deviceId, QBluetoothUuid characteristic, Bytes value)
{
    co_await sleepFor(writeDelay);
    FakeBlePeripheral& p = require(deviceId);
    if (p.writeFails)
        throw BleError("write rejected");
    if (characteristic == BleCommunication::kWriteUuid && p.hasWriteCharacteristic)
        p.replyRoute = BleCommunication::kNotifyUuid;
    else if (characteristic == BleCommunication::kOtaWriteUuid && p.hasOtaCharacteristics)
        p.replyRoute = BleCommunication::kOtaNotifyUuid;
    else
        throw BleError("characteristic not writable");
    p.writes.emplace_back(characteristic, value);
    if (characteristic == BleCommunication::kOtaWriteUuid && p.otaSimulator)
        p.otaSimulator->receiveFromHost(value);
    else if (p.simulator)
        p.simulator->receiveFromHost(value);
}

// ---- notifications ----

void FakeBleCentral::deliverReply(FakeBlePeripheral& p, const Bytes& bytes)
{
    if (p.connected && p.isSubscribed(p.replyRoute))
        emitChunked(p, p.replyRoute, bytes);
}

void FakeBleCentral::notify(const QString& deviceId, const QBluetoothUuid& characteristic, const Bytes& value)
{
    if (auto* p = peripheral(deviceId); p && p->connected && p->isSubscribed(characteristic))
        emitChunked(*p, characteristic, value);
}

void FakeBleCentral::emitChunked(FakeBlePeripheral& p, const QBluetoothUuid& characteristic, const Bytes& bytes)
{
    const std::size_t chunk = static_cast<std::size_t>(std::max(1, p.mtu - 3));
    for (std::size_t from = 0; from < bytes.size(); from += chunk) {
        const std::size_t to = std::min(bytes.size(), from + chunk);
        p.notificationSizes.push_back(to - from);
        Q_EMIT valueNotified(p.id, characteristic,
                             Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)));
    }
}
