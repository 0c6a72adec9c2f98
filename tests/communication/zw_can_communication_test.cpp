/*
 * Runs the ZWCAN transport against a simulated BMS, with a bridge that turns CAN frames into BMS
 * requests and a fake USB adapter in between, all in virtual time. A request passes from
 * ProtocolBase through the transport to the adapter as packets of up to three CAN records, and the
 * reply comes back the same way to be reassembled. The tests change the fakes' fault settings and
 * then check the device table, the packets sent and the open handles. A connect needs a device
 * list refresh first, because it accepts only ids that are in the table.
 */
#include <gtest/gtest.h>

#include "bms_simulator.h"
#include "fakes/fake_usb_api.h"
#include "model/bms_model/communication/bms_can_frame_tool.h"
#include "model/bms_model/communication/zw_can_communication.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "sim_can_bridge.h"
#include "support/device_table_recorder.h"
#include "support/virtual_clock.h"
#include "support/counting_bytes.h"

using S = CommunicationState;

namespace {
// A simulated BMS behind a fake adapter at address 5 on a fake bus, in virtual time.
struct ZwCanAdapterRig {
    ZwCanAdapterRig() : bridge(sim)
    {
        // The transport takes ownership of the fake API, so the raw pointers to it and its adapter
        // are taken before the move. They stay valid only as long as the transport lives.
        auto api = std::make_unique<FakeUsbApi>();
        usb = api.get();
        adapter = &usb->addAdapter(&bridge, 5);
        transport = std::make_unique<ZwCanCommunication>(std::move(api));
        // The gate reads the member at each call, so a test can withdraw consent in the middle of
        // a connection. It captures this, so the rig must stay where it was built.
        transport->setConsentGate([this] { return consent; });
        // 0xA0 answers 20 bytes (four segments); 0x10 echoes its payload.
        sim.setHandler(0xA0, [](const SimRequest&, SimBmsState&) { return SimReply{0xA0, counting(20)}; });
        // Echoing the payload lets a test choose the length of the request and the reply together,
        // and so how many CAN frames each takes.
        sim.setHandler(0x10, [](const SimRequest& r, SimBmsState&) { return SimReply{0x10, r.payload}; });
    }

    DeviceInfo device(const char* speed = "250k", const char* id = "5")
    {
        DeviceInfo d;
        d.name = QStringLiteral("ZWCAN");
        d.id = QString::fromLatin1(id);
        d.speed = QString::fromLatin1(speed);
        return d;
    }
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    // Gives an empty result both when the send fails and when no valid reply arrives, so tests of
    // bad replies rely on the link being up. A good reply is three bytes longer than its payload:
    // 20 bytes come back as 23.
    Bytes exchange(std::uint8_t code, Bytes payload = {})
    {
        ProtocolBase action(*transport, code);
        if (!run(action.send(std::move(payload))))
            return {};
        return run(action.receiveData());
    }
    bool connected()
    {
        // The refresh puts the adapter in the table; without it the connect would be refused for
        // an unknown id.
        run(transport->refreshDeviceList());
        return run(transport->connect(device()));
    }

    // The order matters: the clock comes first and outlives everything that waits on it, and the
    // transport comes last, so it is destroyed while the bridge and the simulator it talks to
    // still exist.
    ScopedVirtualClock vc;
    bool consent = true;
    BmsSimulator sim;
    SimCanBridge bridge;
    FakeUsbApi* usb = nullptr;
    FakeUsbCanAdapter* adapter = nullptr;
    std::unique_ptr<ZwCanCommunication> transport;
};

// The rig is a plain struct mixed into the fixture, so a table-driven test can also build a new
// one for each case.
class ZwCanTest : public ::testing::Test, public ZwCanAdapterRig {};
} // namespace

TEST_F(ZwCanTest, DiscoversConnectsExchangesAndDisconnects)
{
    // Attached before the refresh so that the entry's first state, disconnected, is recorded too.
    DeviceTableRecorder rec(*transport);
    run(transport->refreshDeviceList());
    ASSERT_EQ(transport->deviceTable().size(), 1u);
    const auto entry = transport->deviceTable().find(QStringLiteral("5"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, QStringLiteral("ZWCAN"));
    EXPECT_EQ(entry->id, QStringLiteral("5"));
    EXPECT_EQ(entry->state, S::disconnected);

    ASSERT_TRUE(run(transport->connect(device("250K"))));
    EXPECT_EQ(rec.statesOf(QStringLiteral("5")), (States{S::disconnected, S::connecting, S::connected}));
    // The same entry object is expected, not an equal copy: connect updates it in place, so the
    // speed checked next shows up through the pointer found earlier.
    EXPECT_EQ(transport->currentDevice(), entry);
    EXPECT_EQ(entry->speed, QStringLiteral("250K"));
    // The upper-case K is accepted, and 250 becomes 250000 bits per second.
    EXPECT_EQ(adapter->bitRate, 250000u);
    EXPECT_TRUE(adapter->channelOpen);
    EXPECT_EQ(adapter->claimedInterfaces, std::vector<int>{0});
    EXPECT_GE(bridge.handshakeRequests(), 1);

    // A four-segment reply comes in two packets (3 + 1 records).
    const Bytes body = exchange(0xA0);
    ASSERT_EQ(body.size(), 23u);
    EXPECT_EQ(Bytes(body.begin() + 3, body.end()), counting(20));
    // Counts whole replies, not CAN frames: the four segments add one.
    EXPECT_EQ(transport->receivedFrameCount(), 1);

    // Requests: 4 frames go out as 3 + 1 records, 3 frames as one packet of 3.
    adapter->dataPackets.clear();
    EXPECT_EQ(exchange(0x10, counting(20)).size(), 23u); // 25 bytes of CAN payload: 4 frames
    // At 8 bytes to a frame, 25 bytes make frames of 8, 8, 8 and 1. A packet holds three records,
    // so the fourth frame needs a second packet.
    ASSERT_EQ(adapter->dataPackets.size(), 2u);
    EXPECT_EQ(adapter->dataPackets[0].size(), 3u);
    EXPECT_EQ(adapter->dataPackets[1].size(), 1u);
    adapter->dataPackets.clear();
    EXPECT_EQ(exchange(0x10, counting(13)).size(), 16u); // 18 bytes: 3 frames
    ASSERT_EQ(adapter->dataPackets.size(), 1u);
    EXPECT_EQ(adapter->dataPackets[0].size(), 3u);
    // One 0xA0 and two 0x10 requests. The link handshake is answered by the bridge and does not
    // appear here.
    ASSERT_EQ(sim.requests().size(), 3u);
    EXPECT_EQ(sim.requests()[2].payload, counting(13));

    rec.clear();
    EXPECT_TRUE(run(transport->disconnect(*entry)));
    EXPECT_EQ(rec.statesOf(QStringLiteral("5")), (States{S::disconnecting, S::disconnected}));
    EXPECT_EQ(bridge.disconnectNotices(), 1);
    EXPECT_EQ(adapter->openHandles, 0);
    EXPECT_EQ(transport->currentDevice(), nullptr);
    EXPECT_FALSE(transport->adapterOpen());
    EXPECT_TRUE(transport->rxFrames().empty());
    EXPECT_TRUE(run(transport->receiveData()).empty());
}

TEST(ZwCan, EveryFailedConnectEndsInConnectErrWithTheAdapterClosed)
{
    struct Case {
        const char* name;
        // Runs after the refresh, so the adapter is already listed and the connect gets past the
        // table lookup before it meets the fault.
        std::function<void(ZwCanAdapterRig&)> arrange;
        const char* speed;
    };
    // Refused commands are named by a packet's first byte: 0x53 begins the bit rate packet and
    // 0x51 the open channel packet. The cases follow the connect from finding the adapter to the
    // BMS handshake, so each step has to clean up what the earlier ones opened.
    const std::vector<Case> cases = {
        {"adapter unplugged", [](ZwCanAdapterRig& t) { t.usb->unplug(*t.adapter); }, "250k"},
        {"adapter cannot be opened", [](ZwCanAdapterRig& t) { t.adapter->refuseOpen = true; }, "250k"},
        {"no interface", [](ZwCanAdapterRig& t) { t.adapter->configuration = UsbApi::Configuration{}; }, "250k"},
        {"configuration unreadable", [](ZwCanAdapterRig& t) { t.adapter->configuration.reset(); }, "250k"},
        {"no IN endpoint", [](ZwCanAdapterRig& t) { t.adapter->configuration->interfaces[0].endpoints = {{0x01, 2}}; }, "250k"},
        {"bit rate refused", [](ZwCanAdapterRig& t) { t.adapter->refusedCommand = 0x53; }, "250k"},
        {"open channel refused", [](ZwCanAdapterRig& t) { t.adapter->refusedCommand = 0x51; }, "250k"},
        {"speed without k", [](ZwCanAdapterRig&) {}, "250"},
        {"BMS silent", [](ZwCanAdapterRig& t) { t.bridge.faults().ignoreHandshakes = 1000000; }, "250k"},
        {"BMS on another bit rate", [](ZwCanAdapterRig& t) { t.bridge.setBitRate(500000); }, "250k"},
    };
    for (const Case& c : cases) {
        ZwCanAdapterRig t;
        t.run(t.transport->refreshDeviceList());
        // Attached after the refresh, so the recorded states begin with connecting.
        DeviceTableRecorder rec(*t.transport);
        c.arrange(t);
        const qint64 start = t.vc.clock.steadyMs();
        EXPECT_FALSE(t.run(t.transport->connect(t.device(c.speed)))) << c.name;
        EXPECT_EQ(rec.statesOf(QStringLiteral("5")), (States{S::connecting, S::connectErr})) << c.name;
        EXPECT_EQ(t.adapter->openHandles, 0) << c.name;
        EXPECT_EQ(t.transport->currentDevice(), nullptr) << c.name;
        EXPECT_FALSE(t.transport->adapterOpen()) << c.name;
        EXPECT_LE(t.vc.clock.steadyMs() - start, 1000) << c.name << ": the handshake gives up after 1 s";
    }
}

TEST_F(ZwCanTest, RefusedConnectsChangeNothing)
{
    run(transport->refreshDeviceList());
    DeviceTableRecorder rec(*transport);
    // These four refusals come before any work on the device: no consent, an empty speed, no speed
    // and an unknown id. The table is not even notified, unlike a failed connect, which leaves
    // connectErr.
    consent = false;
    EXPECT_FALSE(run(transport->connect(device())));
    consent = true;
    EXPECT_FALSE(run(transport->connect(device(""))));
    DeviceInfo noSpeed = device();
    noSpeed.speed.reset();
    EXPECT_FALSE(run(transport->connect(noSpeed)));
    EXPECT_FALSE(run(transport->connect(device("250k", "77")))) << "no such entry";
    EXPECT_TRUE(rec.tables.empty());
    EXPECT_EQ(adapter->opens, 0);

    // A number that is not whole is a format error for the caller; the adapter is closed.
    EXPECT_THROW(run(transport->connect(device("12.5k"))), std::invalid_argument);
    // The exception leaves through the same clean-up as an ordinary failure. This case has to come
    // last, because it does open the adapter and change the table.
    EXPECT_EQ(adapter->openHandles, 0);
    EXPECT_EQ(transport->deviceTable().find(QStringLiteral("5"))->state, S::connectErr);
}

TEST_F(ZwCanTest, RefreshKeepsBusyEntriesAndListsOnlyAdapters)
{
    auto& second = usb->addAdapter(&bridge, 9, 2);
    usb->addOtherDevice({0x1234, 0x5678, 1, 7});
    run(transport->refreshDeviceList());
    // Three devices are on the bus, but only the two adapters are listed.
    ASSERT_EQ(transport->deviceTable().size(), 2u);
    EXPECT_TRUE(transport->deviceTable().find(QStringLiteral("9")));
    EXPECT_EQ(usb->initCalls, 1);

    ASSERT_TRUE(run(transport->connect(device())));
    // Both adapters vanish, but only the idle one leaves the table. The connected entry has to
    // stay, or the open link would have no entry left to disconnect.
    usb->unplug(*adapter);
    usb->unplug(second);
    run(transport->refreshDeviceList());
    EXPECT_EQ(usb->initCalls, 1) << "libusb is initialised once";
    ASSERT_EQ(transport->deviceTable().size(), 1u);
    EXPECT_EQ(transport->deviceTable().find(QStringLiteral("5"))->state, S::connected);
}

TEST_F(ZwCanTest, AnotherVendorsDeviceOnTheAdaptersAddressIsNeverOpened)
{
    usb->addOtherDevice({0x1234, 0x5678, 3, 5});
    run(transport->refreshDeviceList());
    // Only the other vendor's device now answers to address 5, while the table still holds the
    // adapter's entry. The address alone must therefore not decide what is opened.
    usb->unplug(*adapter);
    EXPECT_FALSE(run(transport->connect(device())));
    EXPECT_TRUE(usb->openedDevices.empty());
}

TEST_F(ZwCanTest, DisconnectOfAnAdapterNeverOpenedSendsAndClosesNothing)
{
    run(transport->refreshDeviceList());
    // Disconnecting succeeds with nothing to undo, so a caller need not check first whether a
    // connect ever took place.
    EXPECT_TRUE(run(transport->disconnect(device())));
    EXPECT_TRUE(adapter->dataPackets.empty());
    EXPECT_EQ(adapter->closes, 0);
    EXPECT_EQ(transport->deviceTable().find(QStringLiteral("5"))->state, S::disconnected);
    EXPECT_FALSE(run(transport->sendData(ProtocolBase::buildRequestFrame(0xA0, {}))));
    EXPECT_TRUE(run(transport->receiveData()).empty());
    EXPECT_FALSE(run(transport->reconnectBms({}, Millis(3000))));
}

TEST_F(ZwCanTest, HandshakeVariantsStillConnect)
{
    // All four faults are set before connecting because they shape the handshake itself. With four
    // foreign frames ahead of it the answer is the fifth record: records 1 to 3 fill one packet,
    // and 4 and 5 come in the next.
    bridge.faults().ignoreHandshakes = 5;
    bridge.faults().handshakeAck = true;
    bridge.faults().handshakeSegFlag = 2;
    bridge.faults().foreignFrames = true;
    ASSERT_TRUE(connected());
    // Five ignored; the sixth answer sits behind four other frames and a packet holds
    // three records, so it is read after the seventh request.
    EXPECT_EQ(bridge.handshakeRequests(), 7);
    EXPECT_EQ(exchange(0xA0).size(), 23u) << "foreign frames between the segments are ignored";
}

TEST_F(ZwCanTest, ReplyFaults)
{
    ASSERT_TRUE(connected());
    bridge.faults().repeatSegment = 0;
    EXPECT_EQ(exchange(0xA0).size(), 23u) << "a repeated first segment restarts the assembly";
    bridge.faults().repeatSegment = 1;
    EXPECT_TRUE(exchange(0xA0).empty()) << "a repeated middle segment spoils the reply";
    bridge.faults().repeatSegment.reset();
    const qint64 frames = transport->receivedFrameCount();
    // Stays on until it is cleared below, so the frame count taken just before must not move while
    // each reply is damaged.
    sim.faults().badChecksum = true;
    EXPECT_TRUE(exchange(0xA0).empty());
    EXPECT_EQ(transport->receivedFrameCount(), frames);
    sim.faults().badChecksum = false;
    EXPECT_EQ(exchange(0xA0).size(), 23u) << "old frames are dropped at the next request";

    // A record longer than 8 bytes is dropped; packets with 0 or 4 records add nothing.
    ZwCanCommunication::Packet bad{};
    bad[0] = 1;
    // Byte 0 is the record count and the first record starts at byte 1, with its length at offset
    // 9: 1 + 9 = 10. A length of 9 exceeds the 8 data bytes of a CAN frame.
    bad[10] = 9;
    adapter->injectedPackets.push_back(bad);
    bad[0] = 0;
    adapter->injectedPackets.push_back(bad);
    bad[0] = 4;
    adapter->injectedPackets.push_back(bad);
    EXPECT_EQ(exchange(0xA0).size(), 23u);
    // Exactly the four segments of the good reply, so none of the three injected packets left a
    // frame behind.
    EXPECT_EQ(transport->rxFrames().size(), 4u);

    adapter->failDataWrites = true;
    EXPECT_FALSE(run(transport->sendData(ProtocolBase::buildRequestFrame(0xA0, {}))));
}

TEST(ZwCanPackets, Layout)
{
    const auto rate = ZwCanCommunication::bitRatePacket(250000);
    EXPECT_EQ(rate[0], 0x53);
    // The bit rate goes out with its high byte first, 250000 being 0x0003D090, whereas the CAN id
    // below is stored low byte first: 0x06183400 becomes 00 34 18 06.
    EXPECT_EQ(Bytes(rate.begin() + 1, rate.begin() + 5), fromHex("00 03 D0 90"));
    EXPECT_EQ(ZwCanCommunication::openChannelPacket()[0], 0x51);

    const auto packet = ZwCanCommunication::dataPacket({BmsCanFrame(0x06183400, Bytes{1, 2, 3}), BmsCanFrame(0x06183C00, {})});
    ASSERT_TRUE(packet);
    EXPECT_EQ((*packet)[0], 2);
    EXPECT_EQ(Bytes(packet->begin() + 1, packet->begin() + 21), fromHex("00 34 18 06 00 00 00 00 01 03 01 02 03 00 00 00 00 00 00 00"));
    // Each record takes 20 bytes, so the second starts at 1 + 20 = 21. Offset 3 is the top byte of
    // its id and offset 9 its length, zero for a frame without data.
    EXPECT_EQ((*packet)[21 + 3], 0x06);
    EXPECT_EQ((*packet)[21 + 9], 0);
    EXPECT_FALSE(ZwCanCommunication::dataPacket({}));
    // Four frames exceed the three a packet can hold; the caller has to split them beforehand.
    EXPECT_FALSE(ZwCanCommunication::dataPacket(std::vector<BmsCanFrame>(4)));

    const auto back = ZwCanCommunication::parseDataPacket(packet->data(), 64);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].id, 0x06183400u);
    EXPECT_EQ(back[0].data, (Bytes{1, 2, 3}));
    // One byte short of a full packet makes the whole read worthless, even though both records lie
    // within the first 41 bytes.
    EXPECT_TRUE(ZwCanCommunication::parseDataPacket(packet->data(), 63).empty());

    EXPECT_EQ(ZwCanCommunication::bitRateOf(QStringLiteral("1000k")), 1000000u);
    // A missing k gives an empty result, which connect turns into an ordinary failure, while a k
    // without a whole number before it throws.
    EXPECT_FALSE(ZwCanCommunication::bitRateOf(QStringLiteral("250")));
    EXPECT_THROW(ZwCanCommunication::bitRateOf(QStringLiteral("k")), std::invalid_argument);
}

TEST_F(ZwCanTest, RecoversTheLinkAfterABmsRestart)
{
    ASSERT_TRUE(connected());
    const auto entry = transport->currentDevice();
    bridge.clearLog();

    // A restart of 1.5 s: the handshake, retried every 100 ms, comes through in 3 s.
    sim.goSilentFor(Millis(1500));
    // This unanswered request uses up about 1 s of the 1.5 s silence. Some 500 ms are left for the
    // reconnect, hence the lower bound of 400 and several handshakes at 100 ms apart.
    EXPECT_TRUE(exchange(0xA0).empty());
    const qint64 start = vc.clock.steadyMs();
    EXPECT_TRUE(run(transport->reconnectBms({}, Millis(3000))));
    EXPECT_GE(vc.clock.steadyMs() - start, 400);
    EXPECT_GT(bridge.handshakeRequests(), 3);
    EXPECT_EQ(transport->currentDevice(), entry);
    EXPECT_EQ(exchange(0xA0).size(), 23u);

    // Silent beyond the duration: false, and the link stays as it was.
    sim.goSilentFor(Millis(5000));
    EXPECT_FALSE(run(transport->reconnectBms({}, Millis(3000))));
    // Unlike a failed connect, a failed reconnect does not touch the entry or close the adapter;
    // whether to give up the link is left to the caller.
    EXPECT_EQ(entry->state, S::connected);
    EXPECT_EQ(transport->currentDevice(), entry);

    // Consent withdrawn, or the caller gives up: stops at the first check.
    vc.clock.advance(Millis(3000));
    // The silence is over by now, so the two refusals below cannot be blamed on it. Clearing the
    // log lets the zero further down prove that neither attempt sent a handshake.
    bridge.clearLog();
    consent = false;
    EXPECT_FALSE(run(transport->reconnectBms({}, Millis(3000))));
    consent = true;
    EXPECT_FALSE(run(transport->reconnectBms([] { return true; }, Millis(3000))));
    EXPECT_EQ(bridge.handshakeRequests(), 0);
    EXPECT_TRUE(run(transport->reconnectBms({}, Millis(3000))));
}
