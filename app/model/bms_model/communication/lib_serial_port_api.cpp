#include "model/bms_model/communication/lib_serial_port_api.h"

#include <utility>

#include <libserialport.h>

#include <QLoggingCategory>

#include "tools/c_library.h"

Q_LOGGING_CATEGORY(lcLibSerial, "quorvane.serial")

namespace {
// libserialport, loaded when serial ports are first listed: linked, it was loaded and bound at
// every start.
#define QUORVANE_SERIAL_FUNCTIONS(X)                                                             \
    X(sp_blocking_write) X(sp_close) X(sp_free_port) X(sp_free_port_list) X(sp_get_port_by_name) \
    X(sp_get_port_name) X(sp_list_ports) X(sp_nonblocking_read) X(sp_open) X(sp_set_baudrate)    \
    X(sp_set_bits) X(sp_set_parity) X(sp_set_stopbits)
struct LibSerial {
    QUORVANE_C_LIBRARY_TABLE(QUORVANE_SERIAL_FUNCTIONS)
};
#undef QUORVANE_SERIAL_FUNCTIONS

// The functions, or nullptr when the library cannot be loaded.
const LibSerial* serial()
{
    QString error;
    const LibSerial* loaded = CLibrary::loadOnce<LibSerial>(
        QStringLiteral("serialport"), QString::number(SP_LIB_VERSION_CURRENT - SP_LIB_VERSION_AGE), &error);
    if (!loaded)
        qCWarning(lcLibSerial) << error;
    return loaded;
}

class LibSerialPort final : public SerialPortApi::Port {
public:
    explicit LibSerialPort(sp_port* port) : _port(port) {}
    ~LibSerialPort() override { close(); }

    bool configure8N1(int baudRate) override
    {
        return _port && serial()->sp_set_baudrate(_port, baudRate) == SP_OK && serial()->sp_set_bits(_port, 8) == SP_OK
            && serial()->sp_set_parity(_port, SP_PARITY_NONE) == SP_OK && serial()->sp_set_stopbits(_port, 1) == SP_OK;
    }

    int blockingWrite(const Bytes& bytes, int timeoutMs) override
    {
        if (!_port)
            return -1;
        const sp_return written = serial()->sp_blocking_write(_port, bytes.data(), bytes.size(), static_cast<unsigned>(timeoutMs));
        return written < 0 ? -1 : static_cast<int>(written);
    }

    Bytes readAvailable(std::size_t maxBytes) override
    {
        if (!_port || maxBytes == 0)
            return {};
        Bytes buffer(maxBytes);
        const sp_return read = serial()->sp_nonblocking_read(_port, buffer.data(), maxBytes);
        buffer.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
        return buffer;
    }

    void close() override
    {
        if (!_port)
            return;
        serial()->sp_close(_port);
        serial()->sp_free_port(_port);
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
    if (!serial() || serial()->sp_list_ports(&ports) != SP_OK)
        return names;
    for (sp_port** p = ports; *p; ++p)
        names.push_back(QString::fromLocal8Bit(serial()->sp_get_port_name(*p)));
    serial()->sp_free_port_list(ports);
    return names;
}

std::unique_ptr<SerialPortApi::Port> LibSerialPortApi::open(const QString& name)
{
    sp_port* port = nullptr;
    if (!serial() || serial()->sp_get_port_by_name(name.toLocal8Bit().constData(), &port) != SP_OK)
        return nullptr;
    if (serial()->sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        qCInfo(lcLibSerial) << "serial port cannot be opened:" << name;
        serial()->sp_free_port(port);
        return nullptr;
    }
    return std::make_unique<LibSerialPort>(port);
}
