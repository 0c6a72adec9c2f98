#pragma once
// The few serial-port calls the serial transport makes, so that tests can put a
// pseudo-terminal where a USB-to-serial cable would be.
#include <memory>
#include <vector>

#include <QString>

#include "core/bytes.h"

class SerialPortApi {
public:
    // One open port; closed when dropped.
    class Port {
    public:
        virtual ~Port() = default;
        // Baud rate, 8 data bits, no parity, 1 stop bit; other settings stay as they are.
        virtual bool configure8N1(int baudRate) = 0;
        // Bytes written before the time-out, or -1 on an error.
        virtual int blockingWrite(const Bytes& bytes, int timeoutMs) = 0;
        // The bytes that have arrived, at most maxBytes; returns at once, never waits.
        virtual Bytes readAvailable(std::size_t maxBytes) = 0;
        virtual void close() = 0;
    };

    virtual ~SerialPortApi() = default;
    // Names of the available ports, in the system's order.
    virtual std::vector<QString> listPorts() = 0;
    // Opens a port for reading and writing; null when it cannot be opened.
    virtual std::unique_ptr<Port> open(const QString& name) = 0;
};
