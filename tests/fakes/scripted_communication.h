#pragma once
// A transport of the contract whose discovery, connect and disconnect tests can steer:
// a fixed list of devices, connects that stay "connecting" for a while, failures on
// demand, and a log of the calls in order. Request frames go to a simulator when one is
// given, so the device model can poll through it.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bms_simulator.h"
#include "model/bms_model/communication/base_communication.h"

class ScriptedCommunication final : public BaseCommunication {
    Q_OBJECT
public:
    explicit ScriptedCommunication(QString typeName, QStringList deviceKeys = {}, BmsSimulator* simulator = nullptr)
        : _typeName(std::move(typeName)), _deviceKeys(std::move(deviceKeys)), _simulator(simulator)
    {
        if (_simulator)
            QObject::connect(_simulator, &BmsSimulator::bytesToHost, this, [this](const Bytes& bytes) {
                receiveBuffer().insert(receiveBuffer().end(), bytes.begin(), bytes.end());
            });
    }

    Millis connectDelay{0};
    Millis disconnectDelay{0};
    bool failConnect = false;      // connect throws after its delay
    bool refuseConnect = false;    // connect returns false
    bool failDisconnect = false;   // disconnect throws
    std::vector<std::string> calls;
    std::function<void(const std::string&)> onCall;  // runs at the start of each call

    QString typeName() const override { return _typeName; }

    QCoro::Task<void> refreshDeviceList() override
    {
        note("refresh");
        for (const QString& key : _deviceKeys) {
            if (table().find(key))
                continue;
            auto record = std::make_shared<DeviceInfo>();
            record->name = key;
            record->id = key;
            table().put(key, record);
        }
        publishDeviceList();
        co_return;
    }

    QCoro::Task<bool> connect(DeviceInfo device) override
    {
        note("connect " + device.id.value_or(QString()).toStdString() + " @" +
             device.speed.value_or(QStringLiteral("-")).toStdString());
        if (!consentGateAllows())
            co_return false;
        auto record = table().find(device.id.value_or(QString()));
        if (!record)
            co_return false;
        if (refuseConnect)
            co_return false;
        record->speed = device.speed;
        record->state = CommunicationState::connecting;
        publishDeviceList();
        if (connectDelay.count() > 0)
            co_await sleepFor(connectDelay);
        if (failConnect) {
            record->state = CommunicationState::connectErr;
            publishDeviceList();
            throw std::runtime_error("adapter did not answer");
        }
        if (record->state != CommunicationState::connecting)
            co_return false;  // taken down while connecting
        record->state = CommunicationState::connected;
        setCurrentDevice(record);
        publishDeviceList();
        co_return true;
    }

    QCoro::Task<bool> disconnect(DeviceInfo device) override
    {
        note("disconnect " + device.id.value_or(QString()).toStdString());
        if (disconnectDelay.count() > 0)
            co_await sleepFor(disconnectDelay);
        if (failDisconnect)
            throw std::runtime_error("port vanished");
        auto record = table().find(device.id.value_or(QString()));
        if (!record)
            co_return false;
        record->state = CommunicationState::disconnected;
        if (currentDevice() == record)
            setCurrentDevice(nullptr);
        publishDeviceList();
        co_return true;
    }

    QCoro::Task<bool> sendData(Bytes frame) override
    {
        receiveBuffer().clear();
        if (!_simulator || !currentDevice())
            co_return false;
        _simulator->receiveFromHost(frame);
        co_return true;
    }

    QCoro::Task<Bytes> receiveData() override { co_return Bytes(receiveBuffer()); }

    // Raises the expected-reconnect count for as long as the returned task runs.
    QCoro::Task<void> holdExpectedReconnect(Millis duration)
    {
        co_await withExpectedReconnect<void>([duration]() -> QCoro::Task<void> { co_await sleepFor(duration); });
    }

    // The link drops without a disconnect.
    void dropLink()
    {
        if (auto current = currentDevice()) {
            current->state = CommunicationState::disconnected;
            setCurrentDevice(nullptr);
            publishDeviceList();
        }
    }

private:
    void note(const std::string& call)
    {
        calls.push_back(call);
        if (onCall)
            onCall(call);
    }

    QString _typeName;
    QStringList _deviceKeys;
    BmsSimulator* _simulator;
};
