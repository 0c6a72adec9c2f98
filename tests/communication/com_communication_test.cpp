/*
 * Runs ComCommunication over a pseudo-terminal with a simulated BMS at the far end, and checks the
 * device table, the port and the bytes that pass. The fixture wires these parts together and lets
 * a test change consent, the list of ports and the simulator's behaviour. Tests refresh the device
 * list first, because connecting needs an entry in the table, and drive the transport's coroutines
 * with the virtual clock. A recorder collects the published states, so a test can also show that a
 * refused call published nothing.
 */
#include <gtest/gtest.h>

#include "bms_simulator.h"
#include "fakes/pty_bms_link.h"
#include "fakes/termios_serial_port_api.h"
#include "model/bms_model/communication/com_communication.h"
#include "model/bms_model/communication/lib_serial_port_api.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "support/device_table_recorder.h"
#include "support/virtual_clock.h"

using S = CommunicationState;

namespace {
// The transport on a pseudo-terminal whose other end is a simulated BMS at 9600 baud.
class ComTest : public ::testing::Test {
protected:
    // sim is declared before link, so it exists when link is built with it and is destroyed after
    // it.
    ComTest() : link(sim, 9600)
    {
        auto termios = std::make_unique<TermiosSerialPortApi>();
        // The pointer is taken before the move. The transport owns the object from then on, so api
        // is usable only while transport lives.
        api = termios.get();
        api->addPort(link.slavePath());
        transport = std::make_unique<ComCommunication>(std::move(termios));
        // The gate reads the member at each call, so a test can withdraw consent between two
        // connects.
        transport->setConsentGate([this] { return consent; });
        sim.setHandler(0xA0, [](const SimRequest&, SimBmsState&) { return SimReply{0xA0, Bytes{1, 2, 3, 4}}; });
    }

    DeviceInfo port(const char* speed = "9600") const
    {
        DeviceInfo d;
        d.name = link.slavePath();
        d.speed = QString::fromLatin1(speed);
        return d;
    }
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    // Gives the reply body, or an empty array when the request could not be sent or no reply was
    // found. In a body the code and a two-byte length come before the payload: A0, 00 04, then 01
    // 02 03 04.
    Bytes exchange(std::uint8_t code)
    {
        ProtocolBase action(*transport, code);
        if (!run(action.send({})))
            return {};
        return run(action.receiveData());
    }

    // Declared first, so the virtual clock is in place before the simulator, link and transport
    // are built and goes away after them.
    ScopedVirtualClock vc;
    bool consent = true;
    BmsSimulator sim;
    PtyBmsLink link;
    TermiosSerialPortApi* api = nullptr;
    std::unique_ptr<ComCommunication> transport;
};
} // namespace

TEST_F(ComTest, DiscoversConnectsExchangesAndDisconnects)
{
    // Recording starts before the refresh, so the first state seen is the disconnected one of the
    // new entry.
    DeviceTableRecorder rec(*transport);
    run(transport->refreshDeviceList());
    const QString key = link.slavePath();
    const auto entry = transport->deviceTable().find(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, key);
    EXPECT_FALSE(entry->id);

    ASSERT_TRUE(run(transport->connect(port())));
    EXPECT_EQ(rec.statesOf(key), (States{S::disconnected, S::connecting, S::connected}));
    // The table and the current device share one record. connect writes the speed into it, so the
    // entry looked up earlier shows the new value too.
    EXPECT_EQ(transport->currentDevice(), entry);
    EXPECT_EQ(entry->speed, QStringLiteral("9600"));
    EXPECT_EQ(link.lineBaud(), 9600);

    EXPECT_EQ(exchange(0xA0), fromHex("A0 00 04 01 02 03 04"));
    EXPECT_EQ(exchange(0xA0), fromHex("A0 00 04 01 02 03 04"));
    EXPECT_EQ(sim.requests().size(), 2u);
    EXPECT_EQ(transport->receivedFrameCount(), 2);
    EXPECT_EQ(link.droppedBytes(), 0);

    rec.clear();
    EXPECT_TRUE(run(transport->disconnect(*entry)));
    EXPECT_EQ(rec.statesOf(key), (States{S::disconnecting, S::disconnected}));
    EXPECT_EQ(transport->currentDevice(), nullptr);
    EXPECT_FALSE(transport->portOpen());
    EXPECT_FALSE(run(transport->sendData(ProtocolBase::buildRequestFrame(0xA0, {}))));
    EXPECT_TRUE(run(transport->receiveData()).empty());
    EXPECT_FALSE(run(transport->reconnectBms({}, Millis(3000))));
}

TEST_F(ComTest, AnotherBaudRateReachesNoBms)
{
    run(transport->refreshDeviceList());
    ASSERT_TRUE(run(transport->connect(port("19200"))));
    EXPECT_EQ(link.lineBaud(), 19200);
    EXPECT_TRUE(exchange(0xA0).empty());
    // The request did leave the host, but at 19200 baud the 9600 baud end cannot take it, so the
    // bytes are dropped before the simulator sees a request.
    EXPECT_GT(link.droppedBytes(), 0);
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(ComTest, SpeedChecks)
{
    run(transport->refreshDeviceList());
    DeviceTableRecorder rec(*transport);
    // 999 and 115201 lie just outside the accepted range. A number out of range gives false, with
    // no state published and no port opened, whereas text that is no number, or no speed at all,
    // throws.
    for (const char* speed : {"999", "115201", "-9600", "0"})
        EXPECT_FALSE(run(transport->connect(port(speed)))) << speed;
    consent = false;
    EXPECT_FALSE(run(transport->connect(port())));
    consent = true;
    EXPECT_TRUE(rec.tables.empty());
    EXPECT_EQ(api->openCount(), 0);

    EXPECT_THROW(run(transport->connect(port("96oo"))), std::invalid_argument);
    DeviceInfo noSpeed = port();
    noSpeed.speed.reset();
    EXPECT_THROW(run(transport->connect(noSpeed)), std::invalid_argument);
    EXPECT_TRUE(rec.tables.empty());

    DeviceInfo unknown = port();
    unknown.name = QStringLiteral("/dev/ttyUSB9");
    EXPECT_FALSE(run(transport->connect(unknown))) << "no entry under that name";
    EXPECT_TRUE(rec.tables.empty());

    EXPECT_TRUE(run(transport->connect(port("115200")))) << "the upper limit is allowed";
    EXPECT_EQ(link.lineBaud(), 115200);
}

TEST_F(ComTest, PortThatCannotBeOpenedFallsBackToDisconnected)
{
    const QString gone = QStringLiteral("/dev/ttyGONE0");
    api->addPort(gone, QStringLiteral("/nonexistent/ttyGONE0"));
    run(transport->refreshDeviceList());
    DeviceTableRecorder rec(*transport);
    DeviceInfo d = port();
    d.name = gone;
    EXPECT_FALSE(run(transport->connect(d)));
    // A port that fails to open puts its entry back to disconnected, not into an error state.
    EXPECT_EQ(rec.statesOf(gone), (States{S::connecting, S::disconnected}));
    EXPECT_EQ(transport->currentDevice(), nullptr);
    EXPECT_FALSE(transport->portOpen());
}

TEST_F(ComTest, RefreshDropsVanishedPortsUnlessConnected)
{
    api->addPort(QStringLiteral("/dev/ttyA"), QStringLiteral("/nonexistent/a"));
    run(transport->refreshDeviceList());
    ASSERT_EQ(transport->deviceTable().size(), 2u);
    ASSERT_TRUE(run(transport->connect(port())));
    const auto entry = transport->currentDevice();
    api->removePort(QStringLiteral("/dev/ttyA"));
    // The connected port now vanishes from the system list as well, yet its entry must survive the
    // refresh because it is the current device's record.
    api->removePort(link.slavePath());
    run(transport->refreshDeviceList());
    ASSERT_EQ(transport->deviceTable().size(), 1u);
    EXPECT_EQ(transport->deviceTable().find(link.slavePath()), entry) << "the record itself is kept";
    api->addPort(link.slavePath());
    api->addPort(QStringLiteral("/dev/ttyB"), QStringLiteral("/nonexistent/b"));
    run(transport->refreshDeviceList());
    EXPECT_EQ(transport->deviceTable().entries().back().first, QStringLiteral("/dev/ttyB"));
    EXPECT_EQ(entry->state, S::connected);
}

TEST_F(ComTest, ReceivedBytesCollectUntilTheNextRequest)
{
    run(transport->refreshDeviceList());
    ASSERT_TRUE(run(transport->connect(port())));
    link.writeToHost(Bytes{1, 2, 3});
    // A read returns everything collected since the last request, not just the new bytes: 3 bytes,
    // then 3 + 2 = 5, then the same 5 again.
    EXPECT_EQ(run(transport->receiveData()), (Bytes{1, 2, 3}));
    link.writeToHost(Bytes{4, 5});
    EXPECT_EQ(run(transport->receiveData()), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(run(transport->receiveData()), (Bytes{1, 2, 3, 4, 5}));
    // Sending empties the buffer, so bytes of an earlier reply cannot be taken for part of the
    // next one.
    EXPECT_TRUE(run(transport->sendData(ProtocolBase::buildRequestFrame(0x01, {}))));
    EXPECT_TRUE(run(transport->receiveData()).empty());
    // This byte is still unread when the port closes and must not turn up in a later read.
    link.writeToHost(Bytes{6});
    EXPECT_TRUE(run(transport->disconnect(port())));
    EXPECT_TRUE(run(transport->receiveData()).empty());
}

TEST_F(ComTest, DisconnectWithoutAnOpenPort)
{
    run(transport->refreshDeviceList());
    DeviceTableRecorder rec(*transport);
    // Succeeds and publishes both states even though nothing is open, so a caller need not check
    // for an open port first.
    EXPECT_TRUE(run(transport->disconnect(port())));
    EXPECT_EQ(rec.statesOf(link.slavePath()), (States{S::disconnecting, S::disconnected}));
    EXPECT_EQ(transport->currentDevice(), nullptr);
}

TEST(LibSerialPortApi, MissingPortCannotBeOpened)
{
    LibSerialPortApi api;
    (void)api.listPorts();
    EXPECT_EQ(api.open(QStringLiteral("/dev/ttyQUORVANE-none")), nullptr);
}

// The read never holds up the UI loop: the simulated BMS, which lives on that loop, can
// answer while a receive waits, and what arrives within the 50 ms window is returned.
TEST_F(ComTest, AReplyThatArrivesWithinTheReadWindowIsReturnedByThatRead)
{
    run(transport->refreshDeviceList());
    ASSERT_TRUE(run(transport->connect(port())));
    struct Case {
        int replyDelayMs;
        bool withinWindow;
    };
    for (const Case c : {Case{20, true}, Case{45, true}, Case{80, false}}) {
        SCOPED_TRACE(c.replyDelayMs);
        // The delays lie on either side of the 50 ms window. A reply after 20 ms does not shorten
        // the read, which still takes the full 50.
        sim.setBaseDelayMs(c.replyDelayMs);
        ASSERT_TRUE(run(transport->sendData(ProtocolBase::buildRequestFrame(0xA0, {}))));
        const qint64 start = vc.clock.steadyMs();
        const Bytes got = run(transport->receiveData());
        EXPECT_EQ(vc.clock.steadyMs() - start, 50) << "one window, waited on the clock";
        EXPECT_EQ(ProtocolBase::findReplyFrame(got).body.has_value(), c.withinWindow);
        vc.clock.advance(Millis(100)); // a late reply lands before the next request
    }
}

TEST_F(ComTest, ADisconnectDuringTheReadWindowEndsTheReadEmpty)
{
    run(transport->refreshDeviceList());
    ASSERT_TRUE(run(transport->connect(port())));
    link.writeToHost(Bytes{1, 2});
    std::optional<Bytes> got;
    // The transport and the result come in as parameters, which the coroutine frame keeps.
    // Captures would live in the lambda object, which is gone after this statement while the read
    // is still waiting.
    auto read = [](ComCommunication& t, std::optional<Bytes>& out) -> QCoro::Task<void> {
        out = co_await t.receiveData();
    }(*transport, got);
    vc.clock.advance(Millis(10));
    EXPECT_FALSE(got) << "still inside its window";
    EXPECT_TRUE(run(transport->disconnect(port())));
    ASSERT_TRUE(run(transport->connect(port()))) << "a new port before the window ends";
    link.writeToHost(Bytes{4});
    // 10 ms of the window had passed before the disconnect, so these 50 go beyond its end. The
    // first read must notice that its own port was closed, although another is open by now.
    vc.clock.advance(Millis(50));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty()) << "nothing of the closed port, nothing read from the new one for it";
    EXPECT_EQ(run(transport->receiveData()), (Bytes{4})) << "the new port's bytes stay for its own reads";
}
