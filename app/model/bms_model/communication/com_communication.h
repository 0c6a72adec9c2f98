#pragma once
// The BMS frame protocol over a serial port (a USB-to-serial cable). No handshake: a lost
// link shows only as missing replies. A write may block the UI loop for at most its
// time-out (100 ms); reads never block: a receive takes what has arrived at once and again
// after a 50 ms wait on the clock, during which the UI loop runs.
#include <memory>

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/serial_port_api.h"

class ComCommunication final : public BaseCommunication {
    Q_OBJECT
public:
    static constexpr int kWriteTimeoutMs = 100;
    static constexpr Millis kReadWindow{50};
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
    // The receive buffer after adding what arrives within 50 ms (or up to 1024 bytes).
    QCoro::Task<Bytes> receiveData() override;

    bool portOpen() const { return _port != nullptr; }

private:
    std::unique_ptr<SerialPortApi> _api;
    std::size_t readAvailable(std::size_t maxBytes);

    std::unique_ptr<SerialPortApi::Port> _port;
    // Counts opened ports, so that a receive that waited can tell its port is still open.
    quint64 _portGeneration = 0;
};
