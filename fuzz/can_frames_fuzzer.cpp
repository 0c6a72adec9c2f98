// CAN reassembly of a BMS reply from its segments, and the link handshake against fuzzed
// frames. Beyond "no crash": a reassembled reply is a whole serial frame with the right
// checksum, any reply segmented as the BMS does comes back unchanged, and the handshake
// succeeds exactly when a link-control frame of the BMS arrived.
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "model/bms_model/communication/bms_can_frame_tool.h"
#include "model/bms_model/communication/bms_can_handshake.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "support/virtual_clock.h"

namespace {
std::vector<BmsCanFrame> framesFrom(FuzzedDataProvider& input)
{
    std::vector<BmsCanFrame> frames;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        std::uint32_t id = 0;
        // Mostly the BMS's data ids, with any segment flag, so reassembly is reached.
        if (input.ConsumeBool())
            id = BmsCanFrameTool::kBmsDataId + input.ConsumeIntegralInRange<std::uint32_t>(0, 3) * BmsCanFrameTool::kSegFlagStep;
        else
            id = input.ConsumeIntegral<std::uint32_t>() & 0x1FFFFFFF;
        frames.emplace_back(id, input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 8)));
    }
    return frames;
}

void checkReassembly(FuzzedDataProvider& input)
{
    const Bytes serial = BmsCanFrameTool::canFrameToData(framesFrom(input));
    if (!serial.empty()) {
        const std::size_t n = serial.size();
        fuzz::require(n >= 10 && serial[0] == 0x3A && serial[1] == 0x06 && serial[2] == 0x03, "a serial reply header");
        fuzz::require(serial[n - 2] == 0x0D && serial[n - 1] == 0x0A, "a serial reply ends with CR LF");
        const std::uint16_t sum = BmsCanFrameTool::sum16(serial, 1, n - 4);
        fuzz::require(serial[n - 4] == (sum >> 8) && serial[n - 3] == (sum & 0xFF), "the serial checksum is right");
    }

    // A reply body as the BMS sends it: code, length, data, CAN checksum, in segments.
    Bytes body{input.ConsumeIntegral<std::uint8_t>()};
    const Bytes data = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 300));
    body.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    body.insert(body.end(), data.begin(), data.end());
    const Bytes frame = BmsCanFrameTool::canFrameToData(
        BmsCanFrameTool::segment(BmsCanFrameTool::withCanChecksum(body), BmsCanFrameTool::kBmsDataId));
    const ProtocolBase::Search found = ProtocolBase::findReplyFrame(frame);
    fuzz::require(found.body == body, "a segmented reply reassembles unchanged");
}

void checkHandshake(FuzzedDataProvider& input)
{
    ScopedVirtualClock time;
    std::vector<std::vector<BmsCanFrame>> batches;
    bool replyOffered = false;
    for (int i = 0; i < 5; ++i) {
        batches.push_back(framesFrom(input));
        for (const BmsCanFrame& f : batches.back())
            replyOffered = replyOffered || BmsCanFrameTool::isHandshakeReply(f);
    }
    std::size_t next = 0;
    bool replyDelivered = false;
    const CanReceive receive = [&] {
        std::vector<BmsCanFrame> batch = next < batches.size() ? batches[next] : std::vector<BmsCanFrame>{};
        ++next;
        for (const BmsCanFrame& f : batch)
            replyDelivered = replyDelivered || BmsCanFrameTool::isHandshakeReply(f);
        return batch;
    };
    const CanSend send = [](const BmsCanFrame& f) { return f == BmsCanFrameTool::handshakeRequest(); };
    // Five retries of 100 ms fit into the time-out: every batch is offered.
    const bool answered = time.clock.run(runBmsCanHandshake(nullptr, receive, Millis(100), send, Millis(550)));
    fuzz::require(answered == replyDelivered, "the handshake succeeds exactly on a BMS link frame");
    fuzz::require(answered == replyOffered, "no offered link frame is missed");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        checkReassembly(input);
    else
        checkHandshake(input);
    return 0;
}
