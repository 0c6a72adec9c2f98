/*
 * Drives runBmsCanHandshake on a virtual clock against a scripted link, so a retry loop lasting up
 * to a second can be checked to the millisecond. The sender and receiver functions share the
 * link's counters: a send that goes through decides whether an answer is pending, and the read
 * after it hands that answer out. The tests cover the retry timing, the ways to give up, failing
 * sends, an exception from the adapter, and which frames count as an answer.
 */
#include <gtest/gtest.h>

#include "model/bms_model/communication/bms_can_frame_tool.h"
#include "model/bms_model/communication/bms_can_handshake.h"
#include "support/virtual_clock.h"

namespace {
// A BMS end for the handshake: answers the Nth request with the given frame.
struct ScriptedLink {
    int answerOnTry = 1;
    BmsCanFrame answer = BmsCanFrame(0x110C6000, Bytes{0x01}); // funId 8, node 3 -> 6
    int sends = 0;
    int receives = 0;
    int failSends = 0;
    std::vector<BmsCanFrame> sent;
    bool pending = false;

    // The returned function keeps a pointer to this link, so the link must stay in place until the
    // handshake has finished.
    CanSend sender()
    {
        return [this](const BmsCanFrame& f) {
            ++sends;
            sent.push_back(f);
            if (failSends > 0) {
                --failSends;
                return false;
            }
            // The count includes failed sends, which return before this line: with failSends 2 and
            // answerOnTry 1, the third send is the first to get here, and 3 >= 1 makes the answer
            // pending.
            pending = sends >= answerOnTry;
            return true;
        };
    }
    CanReceive receiver()
    {
        return [this] {
            ++receives;
            std::vector<BmsCanFrame> out;
            if (pending)
                out.push_back(answer);
            return out;
        };
    }
};
} // namespace

TEST(BmsCanHandshake, RetriesEveryIntervalUntilTheBmsAnswers)
{
    ScopedVirtualClock vc;
    ScriptedLink link;
    link.answerOnTry = 4;
    const qint64 start = vc.clock.steadyMs();
    EXPECT_TRUE(vc.clock.run(runBmsCanHandshake({}, link.receiver(), Millis(10), link.sender(), Millis(1000))));
    EXPECT_EQ(link.sends, 4);
    // The first request goes out at 0 ms and the next at 10, 20 and 30, where the fourth is
    // answered without further waiting.
    EXPECT_EQ(vc.clock.steadyMs() - start, 30);
    // The request id carries 6 and 3 where the default answer 0x110C6000 carries 3 and 6.
    EXPECT_EQ(link.sent[0].id, 0x10183000u);
    EXPECT_EQ(link.sent[0].data, Bytes{0x01});
    EXPECT_EQ(vc.clock.pendingCount(), 0u) << "the time-out timer is withdrawn";
}

TEST(BmsCanHandshake, GivesUpAtTheTimeOut)
{
    ScopedVirtualClock vc;
    ScriptedLink link;
    link.answerOnTry = 1000000;
    const qint64 start = vc.clock.steadyMs();
    EXPECT_FALSE(vc.clock.run(runBmsCanHandshake({}, link.receiver(), Millis(10), link.sender(), Millis(1000))));
    EXPECT_EQ(vc.clock.steadyMs() - start, 1000);
    // Requests at 0, 10 and so on up to 990 ms make 100; none follows at 1000 ms.
    EXPECT_EQ(link.sends, 100);
    EXPECT_EQ(vc.clock.pendingCount(), 0u);
}

TEST(BmsCanHandshake, RefusesAtOnceWithoutTimeIntervalOrWhenCancelled)
{
    ScopedVirtualClock vc;
    ScriptedLink link;
    EXPECT_FALSE(vc.clock.run(runBmsCanHandshake({}, link.receiver(), Millis(10), link.sender(), Millis(0))));
    EXPECT_FALSE(vc.clock.run(runBmsCanHandshake({}, link.receiver(), Millis(0), link.sender(), Millis(1000))));
    EXPECT_FALSE(vc.clock.run(runBmsCanHandshake([] { return true; }, link.receiver(), Millis(10), link.sender(), Millis(1000))));
    EXPECT_EQ(link.sends, 0);

    // Cancelled while retrying: ends at the next check.
    link.answerOnTry = 1000000;
    // The eleventh check is the first to report a cancel. Fewer than ten sends by then means the
    // handshake checks more often than it sends.
    int checks = 0;
    EXPECT_FALSE(vc.clock.run(runBmsCanHandshake([&] { return ++checks > 10; }, link.receiver(), Millis(10), link.sender(),
                                                 Millis(1000))));
    EXPECT_LT(link.sends, 10);
}

TEST(BmsCanHandshake, FailedSendCountsAsAnAttemptWithoutReading)
{
    ScopedVirtualClock vc;
    ScriptedLink link;
    link.failSends = 2;
    link.answerOnTry = 1;
    EXPECT_TRUE(vc.clock.run(runBmsCanHandshake({}, link.receiver(), Millis(10), link.sender(), Millis(1000))));
    EXPECT_EQ(link.sends, 3);
    EXPECT_EQ(link.receives, 1);
}

TEST(BmsCanHandshake, ErrorOfTheAdapterReachesTheCallerAndWithdrawsTimers)
{
    ScopedVirtualClock vc;
    ScriptedLink link;
    link.answerOnTry = 1000000;
    int reads = 0;
    CanReceive failing = [&]() -> std::vector<BmsCanFrame> {
        // Throwing on the third read lets the error arrive while the handshake is well under way,
        // so a timer left behind would show in pendingCount.
        if (++reads == 3)
            throw std::runtime_error("adapter gone");
        return {};
    };
    EXPECT_THROW(vc.clock.run(runBmsCanHandshake({}, failing, Millis(10), link.sender(), Millis(1000))), std::runtime_error);
    EXPECT_EQ(vc.clock.pendingCount(), 0u);
}

TEST(BmsCanHandshake, WhichFramesCountAsTheAnswer)
{
    ScopedVirtualClock vc;
    auto frame = [](std::uint32_t fun, std::uint32_t src, std::uint32_t dest, std::uint32_t ack, std::uint32_t seg,
                    std::uint32_t offset) {
        // No data bytes are set, so the accepted cases show that an answer needs no payload.
        BmsCanFrame f(0, {});
        f.setFunId(fun);
        f.setSrcID(src);
        f.setDestID(dest);
        f.setAck(ack);
        f.setSegFlag(seg);
        f.setSrcOffset(offset);
        return f;
    };
    struct Case {
        const char* name;
        BmsCanFrame answer;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"plain", frame(8, 3, 6, 0, 0, 0), true},
        {"ack set", frame(8, 3, 6, 1, 0, 0), true},
        {"any segFlag and offset", frame(8, 3, 6, 0, 3, 17), true},
        {"protocol data of the BMS", frame(3, 3, 6, 1, 0, 0), false},
        {"another node", frame(8, 5, 6, 0, 0, 0), false},
        {"to another node", frame(8, 3, 7, 0, 0, 0), false},
        {"the host's own request", BmsCanFrameTool::handshakeRequest(), false},
    };
    for (const Case& c : cases) {
        // A fresh link for each case keeps the send count and the pending answer from carrying
        // over.
        ScriptedLink link;
        link.answer = c.answer;
        EXPECT_EQ(vc.clock.run(runBmsCanHandshake({}, link.receiver(), Millis(10), link.sender(), Millis(100))), c.accepted)
            << c.name;
    }
}
