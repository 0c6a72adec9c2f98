#include "model/bms_model/communication/lib_serial_port_api.h"

#include <libserialport.h>

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLibSerial, "quorvane.serial")

namespace {
class LibSerialPort final : public SerialPortApi::Port {
public:
    explicit LibSerialPort(sp_port* port) : _port(port) {}
    ~LibSerialPort() override { close(); }

    bool configure8N1(int baudRate) override
    {
        return _port && sp_set_baudrate(_port, baudRate) == SP_OK && sp_set_bits(_port, 8) == SP_OK
            && sp_set_parity(_port, SP_PARITY_NONE) == SP_OK && sp_set_stopbits(_port, 1) == SP_OK;
    }

    int blockingWrite(const Bytes& bytes, int timeoutMs) override
    {
        if (!_port)
            return -1;
        const sp_return written = sp_blocking_write(_port, bytes.data(), bytes.size(), static_cast<unsigned>(timeoutMs));
        return written < 0 ? -1 : static_cast<int>(written);
    }

    Bytes readAvailable(std::size_t maxBytes) override
    {
        if (!_port || maxBytes == 0)
            return {};
        Bytes buffer(maxBytes);
        const sp_return read = sp_nonblocking_read(_port, buffer.data(), maxBytes);
        buffer.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
        return buffer;
    }

    void close() override
    {
        if (!_port)
            return;
        sp_close(_port);
        sp_free_port(_port);
        _port = nullptr;
    }

private:
    sp_port* _port;
};
} // namespace

std::vector<QString> LibSerialPortApi::listPorts()
{
    std::vector<QString> names;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK)
        return names;
    for (sp_port** p = ports; *p; ++p)
        names.push_back(QString::fromLocal8Bit(sp_get_port_name(*p)));
    sp_free_port_list(ports);
    return names;
}

std::unique_ptr<SerialPortApi::Port> LibSerialPortApi::open(const QString& name)
{
    sp_port* port = nullptr;
    if (sp_get_port_by_name(name.toLocal8Bit().constData(), &port) != SP_OK)
        return nullptr;
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        qCInfo(lcLibSerial) << "serial port cannot be opened:" << name;
        sp_free_port(port);
        return nullptr;
    }
    return std::make_unique<LibSerialPort>(port);
}
