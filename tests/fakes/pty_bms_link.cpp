/*
 * Carries bytes between a BmsSimulator and whatever opens the slave path of a pseudo-terminal. A
 * notifier on the master calls readMaster when the host has written; it logs the bytes, compares
 * the line speed with the rate the BMS listens at, then passes them on or counts them as dropped.
 * The simulator's bytesToHost signal goes the other way through writeToHost, with no rate check.
 */
#include "fakes/pty_bms_link.h"

#include <stdexcept>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {
int baudOf(speed_t speed)
{
    switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}
} // namespace

PtyBmsLink::PtyBmsLink(BmsSimulator& simulator, int baudRate, QObject* parent)
    : QObject(parent), _simulator(simulator), _baudRate(baudRate)
{
    // Non-blocking, because readMaster reads until nothing is left and its last read would
    // otherwise hang the event loop.
    _master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    _slavePath = QString::fromLocal8Bit(ptsname(_master));
    _slaveHold = ::open(ptsname(_master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (_slaveHold < 0)
        throw std::runtime_error("pseudo-terminal slave cannot be opened");
    // Raw from the start (no echo, no CR/LF translation), at a rate nobody uses.
    termios tio{};
    tcgetattr(_slaveHold, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B1200);
    cfsetospeed(&tio, B1200);
    tcsetattr(_slaveHold, TCSANOW, &tio);

    _notifier = std::make_unique<QSocketNotifier>(_master, QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { readMaster(); });
    QObject::connect(&_simulator, &BmsSimulator::bytesToHost, this, &PtyBmsLink::writeToHost);
}

PtyBmsLink::~PtyBmsLink()
{
    // The notifier goes first, while the descriptor it watches is still open.
    _notifier.reset();
    if (_slaveHold >= 0)
        ::close(_slaveHold);
    if (_master >= 0)
        ::close(_master);
}

int PtyBmsLink::lineBaud() const
{
    // Both ends share one set of terminal settings, so the speed the host sets on its own
    // descriptor can be read from the held one.
    termios tio{};
    if (tcgetattr(_slaveHold, &tio) != 0)
        return 0;
    return baudOf(cfgetospeed(&tio));
}

void PtyBmsLink::writeToHost(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(_master, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void PtyBmsLink::readMaster()
{
    std::uint8_t chunk[1024];
    for (;;) {
        const ssize_t n = ::read(_master, chunk, sizeof chunk);
        if (n <= 0)
            return;
        Bytes bytes(chunk, chunk + n);
        _received.insert(_received.end(), bytes.begin(), bytes.end());
        // Looked up for each chunk: with a boot loader rate of 115200, a chunk sent at 9600 is
        // dropped while the boot loader runs.
        const bool boot = _bootLoaderBaud != 0 && _simulator.bootLoaderRunning();
        if (lineBaud() != (boot ? _bootLoaderBaud : _baudRate)) {
            _droppedBytes += static_cast<int>(n);
            continue;
        }
        _simulator.receiveFromHost(bytes);
    }
}
