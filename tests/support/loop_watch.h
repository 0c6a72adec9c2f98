#pragma once
// What a test of a flood prints of the UI loop and bounds of memory: the process's resident
// size, and how long a 20 ms timer of the loop waits at most.
#include <algorithm>
#include <iostream>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

// AddressSanitizer keeps what is freed resident for a while (its quarantine, 256 MB by
// default): there the resident size bounds nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryStaysResident = true;
#elif defined(__has_feature)
constexpr bool kFreedMemoryStaysResident = __has_feature(address_sanitizer);
#else
constexpr bool kFreedMemoryStaysResident = false;
#endif

// The process's resident size now and at its highest since the last reset, in bytes.
inline qint64 residentBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// From its making to stop(): how long a 20 ms timer of the loop waits at most, and the
// highest resident size that sample() saw (called at every turn of the loop of a wait).
class LoopWatch {
public:
    LoopWatch()
    {
        _sinceTick.start();
        _tick.setInterval(20);
        QObject::connect(&_tick, &QTimer::timeout, [this] { _longestWait = std::max(_longestWait, _sinceTick.restart()); });
        _tick.start();
    }
    void sample() { _highest = std::max(_highest, residentBytes("VmRSS:")); }
    void stop() { _tick.stop(); }
    qint64 before() const { return _before; }
    qint64 grown() const { return _highest - _before; }
    // The timer's longest wait is a measurement, not a check: a busy machine can hold any
    // process back that long, whatever the program does.
    void print(const char* flood) const
    {
        std::cout << "resident before the " << flood << " " << _before / 1048576 << " MiB, at most " << _highest / 1048576
                  << " MiB at a turn of the loop; a 20 ms timer waited at most " << _longestWait << " ms\n";
    }

private:
    const qint64 _before = residentBytes("VmRSS:");
    qint64 _highest = _before;
    qint64 _longestWait = 0;
    QElapsedTimer _sinceTick;
    QTimer _tick;
};

