#include "sim_loopback_communication.h"

SimLoopbackCommunication::SimLoopbackCommunication(BmsSimulator& simulator, QObject* parent)
    : BaseCommunication(parent), _simulator(simulator)
{
    QObject::connect(&_simulator, &BmsSimulator::bytesToHost, this, [this](const Bytes& bytes) {
        receiveBuffer().insert(receiveBuffer().end(), bytes.begin(), bytes.end());
    });
}

QCoro::Task<void> SimLoopbackCommunication::refreshDeviceList()
{
    if (!table().find(kDeviceKey)) {
        auto record = std::make_shared<DeviceInfo>();
        record->name = QStringLiteral("SIM");
        record->id = QStringLiteral("SIM");
        table().put(kDeviceKey, record);
    }
    publishDeviceList();
    co_return;
}

QCoro::Task<bool> SimLoopbackCommunication::connect(DeviceInfo device)
{
    if (!consentGateAllows())
        co_return false;
    auto record = table().find(device.id.value_or(kDeviceKey));
    if (!record)
        co_return false;
    record->speed = device.speed;
    record->state = CommunicationState::connected;
    setCurrentDevice(record);
    publishDeviceList();
    co_return true;
}

QCoro::Task<bool> SimLoopbackCommunication::disconnect(DeviceInfo device)
{
    auto record = table().find(device.id.value_or(kDeviceKey));
    if (!record)
        co_return false;
    record->state = CommunicationState::disconnected;
    if (currentDevice() == record)
        setCurrentDevice(nullptr);
    publishDeviceList();
    co_return true;
}

QCoro::Task<bool> SimLoopbackCommunication::sendData(Bytes frame)
{
    receiveBuffer().clear();
    if (!_acceptsFrames)
        co_return false;
    _simulator.receiveFromHost(frame);
    co_return true;
}

QCoro::Task<Bytes> SimLoopbackCommunication::receiveData()
{
    // A copy: QCoro moves from a non-const lvalue handed to co_return.
    co_return Bytes(receiveBuffer());
}

void SimLoopbackCommunication::attachOtaModule(BmsSimulator& module)
{
    _otaModule = &module;
    QObject::connect(&module, &BmsSimulator::bytesToHost, this,
                     [this](const Bytes& bytes) { _otaBuffer.insert(_otaBuffer.end(), bytes.begin(), bytes.end()); });
}

QCoro::Task<bool> SimLoopbackCommunication::sendDataOta(Bytes frame)
{
    _otaBuffer.clear();
    if (!_acceptsFrames || !_otaModule)
        co_return false;
    _otaModule->receiveFromHost(frame);
    co_return true;
}
