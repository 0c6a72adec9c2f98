#pragma once
// The simulated BMS on the master side of a pseudo-terminal. The transport opens the
// slave path as its serial port. Like a real BMS, the simulator only understands bytes
// sent at its own baud rate: bytes written while the line runs at another rate are lost.
#include <memory>

#include <QObject>
#include <QSocketNotifier>

#include "bms_simulator.h"

class PtyBmsLink : public QObject {
    Q_OBJECT
public:
    explicit PtyBmsLink(BmsSimulator& simulator, int baudRate = 9600, QObject* parent = nullptr);
    ~PtyBmsLink() override;

    QString slavePath() const { return _slavePath; }
    // The baud rate the line runs at now (as the host side last set it).
    int lineBaud() const;
    int droppedBytes() const { return _droppedBytes; }
    // The rate the BMS's boot loader listens at while it runs (0: the normal rate).
    void setBootLoaderBaud(int baudRate) { _bootLoaderBaud = baudRate; }
    // Bytes written by the host side, for tests of the raw wire.
    const Bytes& received() const { return _received; }
    // Writes bytes to the host side directly.
    void writeToHost(const Bytes& bytes);

private:
    void readMaster();

    BmsSimulator& _simulator;
    int _baudRate;
    int _bootLoaderBaud = 0;
    int _master = -1;
    int _slaveHold = -1; // keeps the line alive (and its settings readable) between opens
    QString _slavePath;
    std::unique_ptr<QSocketNotifier> _notifier;
    Bytes _received;
    int _droppedBytes = 0;
};
