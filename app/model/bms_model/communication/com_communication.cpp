#include "model/bms_model/communication/com_communication.h"

#include <algorithm>
#include <stdexcept>

#include "core/clock.h"
#include "model/bms_model/communication/lib_serial_port_api.h"

ComCommunication& ComCommunication::instance()
{
    // Never destroyed: transports live as long as the process.
    static auto* transport = new ComCommunication(std::make_unique<LibSerialPortApi>());
    return *transport;
}

ComCommunication::ComCommunication(std::unique_ptr<SerialPortApi> api, QObject* parent)
    : BaseCommunication(parent), _api(std::move(api))
{
}

ComCommunication::~ComCommunication() = default;

QCoro::Task<void> ComCommunication::refreshDeviceList()
{
    const std::vector<QString> names = _api->listPorts();
    std::vector<QString> gone;
    for (const auto& [key, record] : table().entries()) {
        const bool listed = std::find(names.begin(), names.end(), key) != names.end();
        const bool busy = record->state == CommunicationState::connected || record->state == CommunicationState::connecting;
        if (!listed && !busy)
            gone.push_back(key);
    }
    for (const QString& key : gone)
        table().remove(key);
    for (const QString& name : names) {
        if (table().find(name))
            continue;
        auto record = std::make_shared<DeviceInfo>();
        record->name = name;
        record->state = CommunicationState::disconnected;
        table().put(name, record);
    }
    publishDeviceList();
    co_return;
}

QCoro::Task<bool> ComCommunication::connect(DeviceInfo device)
{
    if (!consentGateAllows())
        co_return false;
    bool isNumber = false;
    const int baud = device.speed ? device.speed->toInt(&isNumber, 10) : 0;
    if (!isNumber)
        throw std::invalid_argument("serial speed is not a whole number");
    if (baud < kMinBaud || baud > kMaxBaud)
        co_return false;
    const QString name = device.name.value_or(QString());
    auto record = table().find(name);
    if (!record)
        co_return false;

    record->speed = device.speed;
    setEntryState(record, CommunicationState::connecting);

    std::unique_ptr<SerialPortApi::Port> port = _api->open(name);
    if (port && !port->configure8N1(baud)) {
        port->close();
        port.reset();
    }
    if (!port) {
        setEntryState(record, CommunicationState::disconnected);
        co_return false;
    }
    if (_port) {
        // A port left open by an earlier connect to another name.
        _port->close();
        if (auto previous = currentDevice(); previous && previous != record)
            previous->state = CommunicationState::disconnected;
    }
    _port = std::move(port);
    ++_portGeneration;
    setCurrentDevice(record);
    setEntryState(record, CommunicationState::connected);
    co_return true;
}

QCoro::Task<bool> ComCommunication::disconnect(DeviceInfo device)
{
    auto record = table().find(device.name.value_or(QString()));
    if (record)
        setEntryState(record, CommunicationState::disconnecting);
    if (_port) {
        _port->close();
        _port.reset();
    }
    setCurrentDevice(nullptr);
    receiveBuffer().clear();
    setEntryState(record, CommunicationState::disconnected);
    co_return true;
}

QCoro::Task<bool> ComCommunication::sendData(Bytes frame)
{
    if (!_port)
        co_return false;
    receiveBuffer().clear();
    const int written = _port->blockingWrite(frame, kWriteTimeoutMs);
    co_return written == static_cast<int>(frame.size());
}

QCoro::Task<Bytes> ComCommunication::receiveData()
{
    if (!_port)
        co_return Bytes{};
    // What a read of 1024 bytes with a 50 ms time-out would give, without holding up the UI
    // loop: the bytes there now, then those that came during the wait.
    const quint64 generation = _portGeneration;
    const std::size_t taken = readAvailable(kReadMaxBytes);
    if (taken < kReadMaxBytes) {
        co_await sleepFor(kReadWindow);
        if (!_port || _portGeneration != generation)
            co_return Bytes{}; // closed meanwhile; its buffer went with it
        readAvailable(kReadMaxBytes - taken);
    }
    co_return Bytes(receiveBuffer());
}

std::size_t ComCommunication::readAvailable(std::size_t maxBytes)
{
    const Bytes read = _port->readAvailable(maxBytes);
    receiveBuffer().insert(receiveBuffer().end(), read.begin(), read.end());
    return read.size();
}
