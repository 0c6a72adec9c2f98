#include "sim_can_bridge.h"

#include "model/bms_model/communication/bms_can_frame_tool.h"

SimCanBridge::SimCanBridge(BmsSimulator& simulator, QObject* parent)
    : QObject(parent), _simulator(simulator), _linkedAtRestart(simulator.state().applicationRestartCount)
{
    QObject::connect(&_simulator, &BmsSimulator::replyToHost, this, &SimCanBridge::sendReply);
}

void SimCanBridge::clearLog()
{
    _fromHost.clear();
    _handshakeRequests = 0;
    _disconnectNotices = 0;
    _badChecksumRequests = 0;
}

std::vector<BmsCanFrame> SimCanBridge::takeFramesToHost(std::size_t max)
{
    std::vector<BmsCanFrame> out;
    while (!_toHost.empty() && out.size() < max) {
        out.push_back(std::move(_toHost.front()));
        _toHost.pop_front();
    }
    return out;
}

void SimCanBridge::receiveFromHost(const BmsCanFrame& frame)
{
    _fromHost.push_back(frame);
    if (frame.flag != 1 || frame.destID() != BmsCanFrame::kBmsNode || frame.srcID() != BmsCanFrame::kHostNode)
        return;
    if (frame.funId() == BmsCanFrame::kFunLink) {
        if (frame.data.empty())
            ++_disconnectNotices;
        else if (frame.data.front() == 0x01)
            answerHandshake();
        return;
    }
    if (frame.funId() != BmsCanFrame::kFunData || _simulator.isSilent() || !linkUp())
        return;

    const std::uint32_t seg = frame.segFlag();
    if (seg == BmsCanFrame::single || seg == BmsCanFrame::first) {
        _assembly.clear();
        _assembling = true;
    } else if (!_assembling) {
        return; // a middle or last segment without its start
    }
    _assembly.insert(_assembly.end(), frame.data.begin(), frame.data.end());
    if (seg != BmsCanFrame::single && seg != BmsCanFrame::last)
        return;
    _assembling = false;

    // code, length (2), data, CAN checksum (2)
    const Bytes payload = std::move(_assembly);
    _assembly.clear();
    if (payload.size() < 5) {
        ++_badChecksumRequests;
        return;
    }
    const std::size_t n = payload.size();
    const std::uint16_t sum = BmsCanFrameTool::sum16(payload, 0, n - 2);
    const std::size_t declared = (std::size_t(payload[1]) << 8) | payload[2];
    if (payload[n - 2] != (sum >> 8) || payload[n - 1] != (sum & 0xFF) || declared != n - 5) {
        ++_badChecksumRequests;
        return;
    }
    SimRequest request;
    request.code = payload[0];
    request.payload.assign(payload.begin() + 3, payload.end() - 2);
    _simulator.handleRequest(request);
}

void SimCanBridge::answerHandshake()
{
    ++_handshakeRequests;
    if (_simulator.isSilent())
        return; // restarting
    if (_faults.ignoreHandshakes > 0) {
        --_faults.ignoreHandshakes;
        return;
    }
    if (_faults.foreignFrames) {
        // Node 3 speaking protocol data is no handshake answer.
        _toHost.push_back(BmsCanFrame(BmsCanFrameTool::kBmsDataId, Bytes{0x01}));
        queueForeign();
    }
    _linkedAtRestart = _simulator.state().applicationRestartCount;
    BmsCanFrame answer(0, Bytes{0x01});
    answer.setFunId(BmsCanFrame::kFunLink);
    answer.setAck(_faults.handshakeAck ? 1 : 0);
    answer.setSrcID(BmsCanFrame::kBmsNode);
    answer.setDestID(BmsCanFrame::kHostNode);
    answer.setSegFlag(_faults.handshakeSegFlag);
    _toHost.push_back(answer);
}

void SimCanBridge::queueForeign()
{
    for (std::uint32_t id : kForeignIds)
        _toHost.push_back(BmsCanFrame(id, Bytes{0x3A, 0x06, 0x03, 0x00}));
}

void SimCanBridge::sendReply(std::uint8_t code, int declaredLength, const Bytes& data, bool badChecksum)
{
    Bytes payload{code, static_cast<std::uint8_t>((declaredLength >> 8) & 0xFF),
                  static_cast<std::uint8_t>(declaredLength & 0xFF)};
    payload.insert(payload.end(), data.begin(), data.end());
    payload = BmsCanFrameTool::withCanChecksum(std::move(payload));
    if (badChecksum)
        payload.back() ^= 0x5A;
    std::vector<BmsCanFrame> segments = BmsCanFrameTool::segment(payload, BmsCanFrameTool::kBmsDataId);
    if (_faults.foreignFrames)
        queueForeign();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        _toHost.push_back(segments[k]);
        if (_faults.repeatSegment && static_cast<std::size_t>(*_faults.repeatSegment) == k)
            _toHost.push_back(segments[k]);
        if (_faults.foreignFrames && k == 0)
            queueForeign();
    }
}
