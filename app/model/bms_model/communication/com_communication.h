#pragma once
// The BMS frame protocol over a serial port (a USB-to-serial cable). No handshake: a lost
// link shows only as missing replies. All port calls block the UI loop for at most their
// time-out (write 100 ms, read 50 ms).
#include <memory>

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/serial_port_api.h"

class ComCommunication final : public BaseCommunication {
    Q_OBJECT
public:
    static constexpr int kWriteTimeoutMs = 100;
    static constexpr int kReadTimeoutMs = 50;
    static constexpr std::size_t kReadMaxBytes = 1024;
    static constexpr int kMinBaud = 1000;
    static constexpr int kMaxBaud = 115200;

    // The process-wide transport on libserialport.
    static ComCommunication& instance();
    explicit ComCommunication(std::unique_ptr<SerialPortApi> api, QObject* parent = nullptr);
    ~ComCommunication() override;

    QString typeName() const override { return QStringLiteral("ComCommunication"); }
    QCoro::Task<void> refreshDeviceList() override;
    // Throws std::invalid_argument when the speed is absent or not a whole number.
    QCoro::Task<bool> connect(DeviceInfo device) override;
    QCoro::Task<bool> disconnect(DeviceInfo device) override;
    QCoro::Task<bool> sendData(Bytes frame) override;
    QCoro::Task<Bytes> receiveData() override;

    bool portOpen() const { return _port != nullptr; }

private:
    std::unique_ptr<SerialPortApi> _api;
    std::unique_ptr<SerialPortApi::Port> _port;
};
