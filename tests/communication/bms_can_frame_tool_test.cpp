/*
 * Checks the conversion between the serial frames of the protocol and CAN frames, in both
 * directions. A request loses its serial framing, gets a CAN checksum and is cut into segments of
 * up to 8 bytes; a reply is collected from segments, checked and given the serial framing again.
 * The helpers build the same reply in both forms, so a test can feed in one and compare with the
 * other. Requests and replies differ in their identifiers, whose bit fields are tested first.
 */
#include <gtest/gtest.h>

#include "model/bms_model/communication/bms_can_frame_tool.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "support/counting_bytes.h"

namespace {
// A BMS reply as it arrives over CAN: code, length, data and CAN checksum in segments.
std::vector<BmsCanFrame> replySegments(std::uint8_t code, const Bytes& data)
{
    Bytes payload{code, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    payload.insert(payload.end(), data.begin(), data.end());
    return BmsCanFrameTool::segment(BmsCanFrameTool::withCanChecksum(payload), BmsCanFrameTool::kBmsDataId);
}

// Builds the expected frame by hand and not with the code under test. The sum leaves out the start
// byte but includes the direction bytes 0x06 and 0x03, and only its low 16 bits are stored, high
// byte first.
Bytes serialReply(std::uint8_t code, const Bytes& data)
{
    Bytes frame{0x3A, 0x06, 0x03, code, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i)
        sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    frame.push_back(static_cast<std::uint8_t>(sum));
    frame.push_back(0x0D);
    frame.push_back(0x0A);
    return frame;
}

} // namespace

TEST(BmsCanFrame, IdentifierFieldsKeepToTheirBits)
{
    BmsCanFrame frame;
    // The fields can be read off the number: 6 << 18 is 0x180000 and 3 << 12 is 0x3000.
    EXPECT_EQ(frame.id, 0x00183000u) << "host to BMS: srcID 6, destID 3";
    EXPECT_EQ(frame.flag, 1);
    frame.setFunId(3);
    EXPECT_EQ(frame.id, BmsCanFrameTool::kHostDataId);
    frame.setSegFlag(BmsCanFrame::last);
    EXPECT_EQ(frame.id, BmsCanFrameTool::kHostDataId + 3 * 0x400);
    // Fills neighbouring fields with ones; the reads below would change if a setter wrote past its
    // own bits.
    frame.setSrcOffset(0x3FF);
    frame.setAck(1);
    EXPECT_EQ(frame.segFlag(), 3u);
    EXPECT_EQ(frame.destID(), 3u);
    EXPECT_EQ(frame.srcID(), 6u);
    EXPECT_EQ(frame.funId(), 3u);
    frame.setSrcOffset(0);
    frame.setDestID(0xFF); // too wide: only the field's own six bits change
    EXPECT_EQ(frame.destID(), 0x3Fu);
    EXPECT_EQ(frame.srcID(), 6u);
    // An extended CAN identifier has 29 bits, so the upper three must stay zero even after a value
    // that was too wide.
    EXPECT_EQ(frame.id >> 29, 0u);

    BmsCanFrame bms(BmsCanFrameTool::kBmsDataId, {});
    EXPECT_EQ(bms.funId(), 3u);
    EXPECT_EQ(bms.ack(), 1u);
    EXPECT_EQ(bms.srcID(), 3u);
    EXPECT_EQ(bms.destID(), 6u);

    BmsCanFrame original(1, Bytes{1, 2});
    BmsCanFrame copy = original.clone();
    copy.data[0] = 9;
    EXPECT_EQ(original.data[0], 1);
}

TEST(BmsCanFrameTool, RequestBecomesCanPayloadInSegments)
{
    // The worked example: 0xA0 with no payload.
    const auto single = BmsCanFrameTool::dataToCanFrame(fromHex("3A 03 06 A0 00 00 00 A9 0D 0A"));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].id, 0x06183000u);
    // The checksum is 0xA0 here and 0xA9 in the serial frame; the difference of 9 is the direction
    // bytes 0x03 + 0x06, which are not sent over CAN.
    EXPECT_EQ(single[0].data, fromHex("A0 00 00 00 A0"));

    // 13 payload bytes: 18 bytes of CAN payload in three segments of 8, 8 and 2.
    const Bytes payload = counting(13, 0xF0);
    const auto frames = BmsCanFrameTool::dataToCanFrame(ProtocolBase::buildRequestFrame(0x10, payload));
    ASSERT_EQ(frames.size(), 3u);
    // Segments are marked 1 for the first, 2 for those between and 3 for the last. The single
    // frame above has 0 in this field.
    EXPECT_EQ(frames[0].segFlag(), 1u);
    EXPECT_EQ(frames[1].segFlag(), 2u);
    EXPECT_EQ(frames[2].segFlag(), 3u);
    EXPECT_EQ(frames[0].data.size(), 8u);
    EXPECT_EQ(frames[1].data.size(), 8u);
    EXPECT_EQ(frames[2].data.size(), 2u);
    Bytes canPayload;
    for (const auto& f : frames) {
        // Masks the two segment bits, the only part of the identifier that may differ between the
        // frames of one request.
        EXPECT_EQ(f.id & ~0xC00u, BmsCanFrameTool::kHostDataId);
        canPayload.insert(canPayload.end(), f.data.begin(), f.data.end());
    }
    std::uint32_t sum = 0x10 + 0x00 + 0x0D;
    for (auto b : payload)
        sum += b;
    EXPECT_EQ(canPayload[16], (sum >> 8) & 0xFF) << "the CAN checksum leaves out the direction bytes";
    EXPECT_EQ(canPayload[17], sum & 0xFF);

    EXPECT_TRUE(BmsCanFrameTool::dataToCanFrame(Bytes{0x3A, 0x03}).empty());
}

TEST(BmsCanFrameTool, ReplyIsRebuiltFromSegmentsWithTheSerialChecksum)
{
    const Bytes data = counting(20);
    auto frames = replySegments(0xA0, data);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(BmsCanFrameTool::canFrameToData(frames), serialReply(0xA0, data));
    // The protocol finds the rebuilt frame.
    const auto found = ProtocolBase::findReplyFrame(BmsCanFrameTool::canFrameToData(frames));
    ASSERT_TRUE(found.body);
    // Code, two length bytes and 20 data bytes; start byte, direction, checksum and line end are
    // not part of the body.
    EXPECT_EQ(found.body->size(), 23u);

    // A reply whose byte sum is above 65535 compares modulo 65536.
    const Bytes heavy(300, 0xFF);
    EXPECT_EQ(BmsCanFrameTool::canFrameToData(replySegments(0x65, heavy)), serialReply(0x65, heavy));
}

TEST(BmsCanFrameTool, AssemblyCases)
{
    const Bytes data = counting(12);
    // The segments hold 8, 8 and 1 bytes, so the checksum is split: its high byte ends the middle
    // segment and its low byte is the whole last one.
    const auto good = replySegments(0xA1, data); // 17 bytes: first, middle, last
    ASSERT_EQ(good.size(), 3u);
    const Bytes expected = serialReply(0xA1, data);
    // Differs from a BMS reply in the destination: 0x5000 stands for node 5, whereas replies go to
    // node 6.
    const BmsCanFrame foreignNode(0x070C5000, Bytes{1, 2, 3});
    // Carries the very bytes of the first reply segment, so only the identifier can keep it out of
    // the assembly.
    const BmsCanFrame hostEcho(BmsCanFrameTool::kHostDataId, good[0].data);
    const BmsCanFrame linkFrame(0x110C6000, Bytes{1});
    // The tail of a reply whose start was missed; its bytes pass the CAN checksum.
    const BmsCanFrame strayLast(BmsCanFrameTool::kBmsDataId + 3 * BmsCanFrameTool::kSegFlagStep,
                                Bytes{0x01, 0x06, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00});

    struct Case {
        const char* name;
        std::vector<BmsCanFrame> frames;
        bool complete;
    };
    auto corrupted = good;
    // Flips one bit of the data, which shifts the sum by 1, while length and number of segments
    // stay right. Only the checksum can reveal it.
    corrupted[1].data[0] ^= 0x01;
    auto badSum = good;
    badSum[2].data.back() ^= 0x5A;
    // Each complete case must give the same frame, whatever surrounds the good segments. A
    // repeated first segment discards what was collected, but a repeated middle one is added and
    // makes the payload too long, so nothing is returned.
    const std::vector<Case> cases = {
        {"in order", good, true},
        {"other identifiers between the segments", {foreignNode, good[0], hostEcho, good[1], linkFrame, good[2]}, true},
        {"first segment again restarts the assembly", {good[0], good[1], good[0], good[1], good[2]}, true},
        {"a middle segment twice", {good[0], good[1], good[1], good[2]}, false},
        {"segments before any start are ignored", {strayLast, good[1], good[0], good[1], good[2]}, true},
        {"only segments without a start", {good[1], strayLast}, false},
        {"last segment missing", {good[0], good[1]}, false},
        {"damaged data", corrupted, false},
        {"bad CAN checksum", badSum, false},
        {"only foreign frames", {foreignNode, hostEcho}, false},
        {"no frames", {}, false},
    };
    for (const Case& c : cases) {
        const Bytes rebuilt = BmsCanFrameTool::canFrameToData(c.frames);
        if (c.complete)
            EXPECT_EQ(rebuilt, expected) << c.name;
        else
            EXPECT_TRUE(rebuilt.empty()) << c.name;
    }

    // A 4-byte single-frame payload (7 bytes with the header) is never a reply.
    EXPECT_TRUE(BmsCanFrameTool::canFrameToData({BmsCanFrame(BmsCanFrameTool::kBmsDataId, Bytes{0xA0, 0x00, 0x00, 0xA0})})
                    .empty());
    // The shortest reply: no data, 5 bytes of CAN payload.
    EXPECT_EQ(BmsCanFrameTool::canFrameToData(replySegments(0x72, {})), serialReply(0x72, {}));
    // A bad reply followed by a good one in the same list: the good one is found.
    std::vector<BmsCanFrame> twice = badSum;
    // The failed assembly must leave nothing behind, so that the next first segment begins a new
    // reply.
    twice.insert(twice.end(), good.begin(), good.end());
    EXPECT_EQ(BmsCanFrameTool::canFrameToData(twice), expected);
}
