#pragma once
// The CAN side of the simulated BMS (node 3): reassembles the host's data segments into
// requests for the simulator, cuts its replies into segments, answers the link handshake,
// and can misbehave on purpose. Like the real BMS, it answers no data frames after a restart
// until the host has repeated the link handshake. The adapter fakes move frames between it and the host.
#include <deque>
#include <optional>
#include <vector>

#include <QObject>

#include "bms_simulator.h"
#include "model/bms_model/communication/bms_can_frame.h"

struct SimCanFaults {
    int ignoreHandshakes = 0;         // the next N handshake requests get no answer
    bool handshakeAck = false;        // answer handshakes with the ack bit set
    std::uint32_t handshakeSegFlag = 0; // segFlag of handshake answers
    bool foreignFrames = false;       // frames of other nodes and functions around every answer
    std::optional<int> repeatSegment; // this segment of every reply goes out twice in a row
};

class SimCanBridge : public QObject {
    Q_OBJECT
public:
    explicit SimCanBridge(BmsSimulator& simulator, QObject* parent = nullptr);

    // A frame the host put on the bus.
    void receiveFromHost(const BmsCanFrame& frame);
    // Frames on their way to the host, oldest first; at most max of them are taken.
    std::vector<BmsCanFrame> takeFramesToHost(std::size_t max);
    std::size_t pendingToHost() const { return _toHost.size(); }
    void queueToHost(const BmsCanFrame& frame) { _toHost.push_back(frame); }
    void clearToHost() { _toHost.clear(); }

    // The bus bit rate the BMS listens at; adapters set to another rate reach nothing.
    int bitRate() const { return _bitRate; }
    void setBitRate(int bitRate) { _bitRate = bitRate; }

    SimCanFaults& faults() { return _faults; }
    BmsSimulator& simulator() { return _simulator; }

    int handshakeRequests() const { return _handshakeRequests; }
    // False after a restart of the application until a handshake has been answered.
    bool linkUp() const { return _linkedAtRestart == _simulator.state().applicationRestartCount; }
    int disconnectNotices() const { return _disconnectNotices; }
    int badChecksumRequests() const { return _badChecksumRequests; }
    const std::vector<BmsCanFrame>& framesFromHost() const { return _fromHost; }
    void clearLog();

    static constexpr std::uint32_t kForeignIds[] = {0x070C5000, 0x0A0C6000, 0x06183000};

private:
    void answerHandshake();
    void sendReply(std::uint8_t code, int declaredLength, const Bytes& data, bool badChecksum);
    void queueForeign();

    BmsSimulator& _simulator;
    SimCanFaults _faults;
    int _bitRate = 250000;
    Bytes _assembly;
    bool _assembling = false;
    std::deque<BmsCanFrame> _toHost;
    std::vector<BmsCanFrame> _fromHost;
    int _handshakeRequests = 0;
    int _disconnectNotices = 0;
    int _badChecksumRequests = 0;
    // The BMS's restart count when the link was last greeted: after a restart the BMS
    // ignores data frames until the host repeats the link handshake.
    std::uint32_t _linkedAtRestart = 0;
};
