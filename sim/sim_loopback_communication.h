#pragma once
// A transport whose far end is the simulator: request frames go straight to it and its
// reply bytes land in the receive buffer. Used by tests and benchmarks of upper layers.
#include "bms_simulator.h"
#include "model/bms_model/communication/base_communication.h"

class SimLoopbackCommunication final : public BaseCommunication {
    Q_OBJECT
public:
    explicit SimLoopbackCommunication(BmsSimulator& simulator, QObject* parent = nullptr);

    QString typeName() const override { return QStringLiteral("SimLoopbackCommunication"); }
    QCoro::Task<void> refreshDeviceList() override;
    QCoro::Task<bool> connect(DeviceInfo device) override;
    QCoro::Task<bool> disconnect(DeviceInfo device) override;
    QCoro::Task<bool> sendData(Bytes frame) override;
    QCoro::Task<Bytes> receiveData() override;

    // When false, sendData refuses every frame (a transport that lost its port).
    void setAcceptsFrames(bool accepts) { _acceptsFrames = accepts; }

    // Gives the transport a firmware-transfer channel to a second simulator (the
    // Bluetooth module), as the Bluetooth transport has: hasOtaChannel becomes true.
    void attachOtaModule(BmsSimulator& module);
    bool hasOtaChannel() const override { return _otaModule != nullptr; }
    QCoro::Task<bool> sendDataOta(Bytes frame) override;
    Bytes otaReceiveData() const override { return _otaBuffer; }

    static constexpr const char* kDeviceKey = "SIM";

private:
    BmsSimulator& _simulator;
    bool _acceptsFrames = true;
    BmsSimulator* _otaModule = nullptr;
    Bytes _otaBuffer;
};
