/*
 * Opens terminals by name and does 8N1 serial I/O on them, with time-limited writes and reads that
 * do not wait. addPort and removePort keep the table of names; open looks a name up there and
 * hands out a TermiosPort that owns the descriptor, so removing a name later does not close a port
 * already open. Descriptors are non-blocking, and poll tells when to write or read.
 */
#include "fakes/termios_serial_port_api.h"

#include <algorithm>

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
speed_t speedConstant(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // B0 stands for a rate not listed here; configure8N1 then returns false and leaves the line as
    // it was.
    default: return B0;
    }
}

class TermiosPort final : public SerialPortApi::Port {
public:
    explicit TermiosPort(int fd) : _fd(fd) {}
    ~TermiosPort() override { close(); }

    bool configure8N1(int baudRate) override
    {
        termios tio{};
        const speed_t speed = speedConstant(baudRate);
        if (_fd < 0 || speed == B0 || tcgetattr(_fd, &tio) != 0)
            return false;
        cfmakeraw(&tio);
        // CSIZE is a field of several bits, so it is cleared before CS8 is set. CSTOPB off gives
        // one stop bit.
        tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE);
        tio.c_cflag |= CS8 | CREAD | CLOCAL;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        return tcsetattr(_fd, TCSANOW, &tio) == 0;
    }

    int blockingWrite(const Bytes& bytes, int timeoutMs) override
    {
        if (_fd < 0)
            return -1;
        QElapsedTimer elapsed;
        elapsed.start();
        std::size_t written = 0;
        while (written < bytes.size()) {
            // The limit covers the whole buffer, not each write: 30 ms into a limit of 100 ms,
            // poll waits at most 70 ms more. On timeout the count written so far is returned,
            // which can be 0.
            const int left = timeoutMs - static_cast<int>(elapsed.elapsed());
            pollfd p{_fd, POLLOUT, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            const ssize_t n = ::write(_fd, bytes.data() + written, bytes.size() - written);
            if (n < 0)
                return written ? static_cast<int>(written) : -1;
            written += static_cast<std::size_t>(n);
        }
        return static_cast<int>(written);
    }

    Bytes readAvailable(std::size_t maxBytes) override
    {
        Bytes out;
        if (_fd < 0)
            return out;
        std::uint8_t chunk[1024];
        while (out.size() < maxBytes) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                break;
            // Never reads past maxBytes: with 1500 asked for, a full first chunk of 1024 leaves
            // 476.
            const ssize_t n = ::read(_fd, chunk, std::min(sizeof chunk, maxBytes - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }

    void close() override
    {
        if (_fd >= 0)
            ::close(_fd);
        // Makes a second close, such as the destructor's, do nothing.
        _fd = -1;
    }

private:
    int _fd;
};
} // namespace

void TermiosSerialPortApi::addPort(const QString& name, const QString& path)
{
    // Adding a known name replaces its path.
    removePort(name);
    _ports.emplace_back(name, path);
}

void TermiosSerialPortApi::removePort(const QString& name)
{
    _ports.erase(std::remove_if(_ports.begin(), _ports.end(), [&](const auto& p) { return p.first == name; }),
                 _ports.end());
}

std::vector<QString> TermiosSerialPortApi::listPorts()
{
    std::vector<QString> names;
    for (const auto& p : _ports)
        names.push_back(p.first);
    return names;
}

std::unique_ptr<SerialPortApi::Port> TermiosSerialPortApi::open(const QString& name)
{
    auto it = std::find_if(_ports.begin(), _ports.end(), [&](const auto& p) { return p.first == name; });
    if (it == _ports.end())
        return nullptr;
    const int fd = ::open(it->second.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    if (!isatty(fd)) {
        ::close(fd);
        return nullptr;
    }
    ++_openCount;
    return std::make_unique<TermiosPort>(fd);
}
