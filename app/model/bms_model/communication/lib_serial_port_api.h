#pragma once
// SerialPortApi on libserialport.
#include "model/bms_model/communication/serial_port_api.h"

class LibSerialPortApi final : public SerialPortApi {
public:
    std::vector<QString> listPorts() override;
    std::unique_ptr<Port> open(const QString& name) override;
};
