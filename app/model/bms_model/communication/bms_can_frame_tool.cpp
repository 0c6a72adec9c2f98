#include "model/bms_model/communication/bms_can_frame_tool.h"

#include "model/bms_model/communication/bms_can_reply_assembler.h"

std::uint16_t BmsCanFrameTool::sum16(const Bytes& bytes, std::size_t from, std::size_t to)
{
    std::uint32_t sum = 0;
    for (std::size_t i = from; i < to && i < bytes.size(); ++i)
        sum += bytes[i];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

Bytes BmsCanFrameTool::withCanChecksum(Bytes payload)
{
    const std::uint16_t sum = sum16(payload, 0, payload.size());
    payload.push_back(static_cast<std::uint8_t>(sum >> 8));
    payload.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return payload;
}

std::vector<BmsCanFrame> BmsCanFrameTool::segment(const Bytes& canPayload, std::uint32_t baseId)
{
    std::vector<BmsCanFrame> frames;
    const std::size_t n = (canPayload.size() + kSegmentSize - 1) / kSegmentSize;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t from = k * kSegmentSize;
        const std::size_t to = std::min(canPayload.size(), from + kSegmentSize);
        BmsCanFrame frame(baseId, Bytes(canPayload.begin() + static_cast<std::ptrdiff_t>(from),
                                        canPayload.begin() + static_cast<std::ptrdiff_t>(to)));
        if (n == 1)
            frame.setSegFlag(BmsCanFrame::single);
        else if (k == 0)
            frame.setSegFlag(BmsCanFrame::first);
        else if (k + 1 == n)
            frame.setSegFlag(BmsCanFrame::last);
        else
            frame.setSegFlag(BmsCanFrame::middle);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<BmsCanFrame> BmsCanFrameTool::dataToCanFrame(const Bytes& serialFrame)
{
    // ":" 03 06, code, 2 length bytes, 2 checksum bytes, CR LF: at least the code, the
    // length and the checksum must remain once the framing bytes are gone.
    if (serialFrame.size() < 10)
        return {};
    Bytes payload(serialFrame.begin() + 3, serialFrame.end() - 2);
    payload.resize(payload.size() - 2);
    return segment(withCanChecksum(std::move(payload)), kHostDataId);
}

bool BmsCanFrameTool::isBmsDataFrame(const BmsCanFrame& frame)
{
    for (std::uint32_t seg = 0; seg < 4; ++seg)
        if (frame.id == kBmsDataId + seg * kSegFlagStep)
            return true;
    return false;
}

bool BmsCanFrameTool::isHandshakeReply(const BmsCanFrame& frame)
{
    return frame.funId() == BmsCanFrame::kFunLink && frame.srcID() == BmsCanFrame::kBmsNode
        && frame.destID() == BmsCanFrame::kHostNode;
}

BmsCanFrame BmsCanFrameTool::handshakeRequest() { return BmsCanFrame(kHostLinkId, Bytes{0x01}); }

BmsCanFrame BmsCanFrameTool::disconnectNotice() { return BmsCanFrame(kHostLinkId, Bytes{}); }

Bytes BmsCanFrameTool::canFrameToData(const std::vector<BmsCanFrame>& frames)
{
    BmsCanReplyAssembler assembler;
    for (const BmsCanFrame& frame : frames)
        if (assembler.add(frame))
            return assembler.reply();
    return {};
}
