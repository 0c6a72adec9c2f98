/*
 * Exercises BaseCommunication through a loopback transport on a simulated BMS. The tests cover the
 * published device tables, the consent gate in front of connect, the nesting of expected
 * reconnects and the default answer of reconnectBms. A Collector records the signals in the order
 * they arrive, so it has to be attached before the step whose signals are judged.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "bms_simulator.h"
#include "sim_loopback_communication.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"

namespace {
struct Collector {
    std::vector<DeviceTableSnapshot> tables;
    std::vector<bool> reconnectChanges;
    // The connections capture this and have no context object, so the Collector must stay alive
    // and at its address for as long as the transport may emit.
    void attach(BaseCommunication& c)
    {
        QObject::connect(&c, &BaseCommunication::deviceTablePublished, [this](const DeviceTableSnapshot& t) { tables.push_back(t); });
        QObject::connect(&c, &BaseCommunication::reconnectExpectedChanged, [this](bool v) { reconnectChanges.push_back(v); });
    }
};
} // namespace

TEST(BaseCommunication, SnapshotsAreCopiesWithoutMemory)
{
    BmsSimulator sim;
    SimLoopbackCommunication transport(sim);
    transport.publishDeviceList(); // nobody listens yet
    Collector c;
    c.attach(transport);
    transport.publishDeviceList();
    ASSERT_EQ(c.tables.size(), 1u);
    EXPECT_TRUE(c.tables[0].empty());
    syncAwait(transport.refreshDeviceList());
    ASSERT_EQ(c.tables.size(), 2u);
    DeviceTableSnapshot copy = c.tables[1];
    auto entries = copy.entries();
    entries[0].second.state = CommunicationState::connected;
    EXPECT_EQ(transport.deviceTable().find(QStringLiteral("SIM"))->state, CommunicationState::disconnected);
}

TEST(BaseCommunication, ConsentGateRefusesConnectWithoutTouchingTheTable)
{
    BmsSimulator sim;
    SimLoopbackCommunication transport(sim);
    syncAwait(transport.refreshDeviceList());
    Collector c;
    c.attach(transport);
    // No gate handed in: closed.
    DeviceInfo device;
    device.id = QStringLiteral("SIM");
    EXPECT_FALSE(syncAwait(transport.connect(device)));
    EXPECT_TRUE(c.tables.empty());
    EXPECT_EQ(transport.currentDevice(), nullptr);

    transport.setConsentGate([] { return true; });
    EXPECT_TRUE(syncAwait(transport.connect(device)));
    ASSERT_NE(transport.currentDevice(), nullptr);
    EXPECT_EQ(transport.currentDevice(), transport.deviceTable().find(QStringLiteral("SIM")))
        << "the current device is the table's own record";
}

TEST(BaseCommunication, ExpectedReconnectNestsAndSurvivesErrors)
{
    ScopedVirtualClock vc;
    BmsSimulator sim;
    SimLoopbackCommunication transport(sim);
    Collector c;
    c.attach(transport);

    auto failing = transport.withExpectedReconnect<int>([]() -> QCoro::Task<int> {
        co_await sleepFor(Millis(10));
        throw std::runtime_error("restart failed");
    });
    // A QCoro task starts running when it is called, so its 10 ms sleep ends within this step; the
    // exception then waits in the task until it is awaited.
    vc.clock.advance(Millis(20));
    EXPECT_THROW(syncAwait(std::move(failing)), std::runtime_error);
    EXPECT_EQ(transport.expectedReconnects(), 0);
    EXPECT_FALSE(transport.reconnectExpected());
    // Drops the changes caused by the failed run, so that the final check counts only the
    // overlapping pair.
    c.reconnectChanges.clear();

    auto first = transport.withExpectedReconnect<int>([]() -> QCoro::Task<int> {
        co_await sleepFor(Millis(50));
        co_return 1;
    });
    auto second = transport.withExpectedReconnect<void>([]() -> QCoro::Task<void> { co_await sleepFor(Millis(100)); });
    vc.clock.advance(Millis(60));
    // Both sleeps began together. At 60 ms the first (50 ms) is over while the second (100 ms)
    // still holds the expectation; it ends within the next step, which gives one true and one
    // false for two calls.
    EXPECT_TRUE(transport.reconnectExpected());
    vc.clock.advance(Millis(60));
    EXPECT_EQ(syncAwait(std::move(first)), 1);
    EXPECT_FALSE(transport.reconnectExpected());
    EXPECT_EQ(c.reconnectChanges, (std::vector<bool>{true, false}));
}

TEST(BaseCommunication, ReconnectBmsIsFalseByDefault)
{
    BmsSimulator sim;
    SimLoopbackCommunication transport(sim);
    EXPECT_FALSE(syncAwait(transport.reconnectBms([] { return false; }, Millis(1000))));
}
