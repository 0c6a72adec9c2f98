#pragma once
// SerialPortApi on plain termios, for pseudo-terminals (libserialport cannot open them).
// The ports it lists are the names given to addPort.
#include <map>

#include "model/bms_model/communication/serial_port_api.h"

class TermiosSerialPortApi final : public SerialPortApi {
public:
    // Lists name; opening it opens path (a missing path models a removed cable).
    void addPort(const QString& name, const QString& path);
    void addPort(const QString& path) { addPort(path, path); }
    void removePort(const QString& name);

    std::vector<QString> listPorts() override;
    std::unique_ptr<Port> open(const QString& name) override;

    int openCount() const { return _openCount; }

private:
    std::vector<std::pair<QString, QString>> _ports;
    int _openCount = 0;
};
