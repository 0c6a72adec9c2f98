#include <gtest/gtest.h>

#include "model/bms_model/protocol/protocol_base.h"
#include "support/sim_fixture.h"

namespace {
// An echo command: the simulator answers code 0x55 with the request's payload.
constexpr std::uint8_t kEcho = 0x55;

class ProtocolBaseTest : public SimFixture {
protected:
    ProtocolBaseTest()
    {
        sim.setHandler(kEcho, [](const SimRequest& r, SimBmsState&) { return SimReply{r.code, r.payload}; });
    }
    QCoro::Task<Bytes> exchange(Bytes payload)
    {
        ProtocolBase base(transport, kEcho);
        if (!co_await base.send(std::move(payload)))
            co_return Bytes{};
        co_return co_await base.receiveData();
    }
};
} // namespace

TEST(ProtocolFrame, RequestFrameWorkedExample)
{
    EXPECT_EQ(ProtocolBase::buildRequestFrame(0xA0, {}), fromHex(QStringLiteral("3A 03 06 A0 00 00 00 A9 0D 0A")));
    // Checksum wraps modulo 65536 and is written high byte first.
    const Bytes payload(300, 0xFF);
    const Bytes frame = ProtocolBase::buildRequestFrame(0x10, payload);
    std::uint32_t sum = 0x03 + 0x06 + 0x10 + 0x01 + 0x2C + 300 * 0xFF;
    EXPECT_EQ(frame[4], 0x01);
    EXPECT_EQ(frame[5], 0x2C);
    EXPECT_EQ(frame[306], (sum >> 8) & 0xFF);
    EXPECT_EQ(frame[307], sum & 0xFF);
    EXPECT_EQ(frame.size(), 310u);
}

TEST(ProtocolFrame, ResponsePayloadRules)
{
    EXPECT_EQ(protocolResponsePayload({0xA0, 0x00, 0x00}, 0xA0), Bytes{});
    EXPECT_EQ(protocolResponsePayload({0xA0, 0x00, 0x02, 7, 8}, 0xA0), (Bytes{7, 8}));
    EXPECT_FALSE(protocolResponsePayload({0xA1, 0x00, 0x00}, 0xA0));
    EXPECT_FALSE(protocolResponsePayload({0xA0, 0x00}, 0xA0));
    EXPECT_FALSE(protocolResponsePayload({0xA0, 0x00, 0x02, 7}, 0xA0));
    EXPECT_FALSE(protocolResponsePayload({0xA0, 0x00, 0x02, 7, 8, 9}, 0xA0));
    Bytes big{0xA0, 0x02, 0x01};
    big.resize(513 + 3, 0);
    EXPECT_FALSE(protocolResponsePayload(big, 0xA0)) << "L = 513 is refused even when complete";
    Bytes max{0xA0, 0x02, 0x00};
    max.resize(512 + 3, 0);
    EXPECT_TRUE(protocolResponsePayload(max, 0xA0));
}

TEST_F(ProtocolBaseTest, ReplyBodyAndFrameCount)
{
    const auto before = transport.receivedFrameCount();
    EXPECT_EQ(run(exchange({1, 2, 3})), (Bytes{kEcho, 0x00, 0x03, 1, 2, 3}));
    EXPECT_EQ(transport.receivedFrameCount(), before + 1);
    EXPECT_EQ(run(exchange({})), (Bytes{kEcho, 0x00, 0x00})) << "L = 0 is a valid reply";
}

TEST_F(ProtocolBaseTest, ReplyInPiecesIsFoundWhenComplete)
{
    sim.faults().splitPieces = 3;
    sim.faults().splitIntervalMs = 150;
    const qint64 start = vc.clock.steadyMs();
    EXPECT_EQ(run(exchange({9, 9})), (Bytes{kEcho, 0x00, 0x02, 9, 9}));
    // Last piece at 5 + 300 ms: found in the fourth poll.
    EXPECT_EQ(vc.clock.steadyMs() - start, 400);
}

TEST_F(ProtocolBaseTest, LeadingNoiseIsSkipped)
{
    sim.faults().leadingNoise = {0x00, 0x3A, 0x11, 0x3A, 0x03, 0x06, 0x00};
    EXPECT_EQ(run(exchange({5})), (Bytes{kEcho, 0x00, 0x01, 5}));
}

TEST_F(ProtocolBaseTest, StrayHeaderWithLongLengthEndsEmptyAfterTenPolls)
{
    sim.faults().strayHeaderNoise = true;
    const auto before = transport.receivedFrameCount();
    const qint64 start = vc.clock.steadyMs();
    EXPECT_TRUE(run(exchange({5})).empty());
    EXPECT_EQ(vc.clock.steadyMs() - start, 1000);
    EXPECT_EQ(transport.receivedFrameCount(), before);
}

TEST_F(ProtocolBaseTest, BadChecksumIsIgnored)
{
    sim.faults().badChecksum = true;
    const auto before = transport.receivedFrameCount();
    EXPECT_TRUE(run(exchange({5})).empty());
    EXPECT_EQ(transport.receivedFrameCount(), before);
}

TEST_F(ProtocolBaseTest, BadChecksumFollowedByValidFrameFindsTheValidOne)
{
    // Noise that is a complete frame with a broken checksum, then the real reply.
    Bytes broken = BmsSimulator::buildReplyFrame(kEcho, {1});
    broken[broken.size() - 3] ^= 0xFF;
    sim.faults().leadingNoise = broken;
    EXPECT_EQ(run(exchange({2})), (Bytes{kEcho, 0x00, 0x01, 2}));
}

TEST_F(ProtocolBaseTest, ChecksumAboveSixteenBitsComparedModulo)
{
    const Bytes payload(400, 0xEE);
    const Bytes body = run(exchange(payload));
    ASSERT_EQ(body.size(), 403u);
}

TEST_F(ProtocolBaseTest, SilenceAndRefusedSend)
{
    sim.faults().silent = true;
    EXPECT_TRUE(run(exchange({1})).empty());
    sim.clearFaults();
    transport.setAcceptsFrames(false);
    ProtocolBase base(transport, kEcho);
    EXPECT_FALSE(run(base.send({1})));
}

TEST_F(ProtocolBaseTest, RequestWithBadChecksumIsNotAnswered)
{
    Bytes frame = ProtocolBase::buildRequestFrame(kEcho, {1});
    frame[frame.size() - 3] ^= 1;
    sim.receiveFromHost(frame);
    EXPECT_EQ(sim.badChecksumRequests(), 1);
    EXPECT_TRUE(sim.requests().empty());
}
