// Reset, factory reset and the configuration write's restart: what each ends with when the
// BMS does not take the command, and how cancellation and a device change during the
// recovery leave the link. Off CAN on the loopback link; on CAN over the USB-CAN
// transport with the simulated BMS behind two fake adapters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fakes/fake_usb_api.h"
#include "model/bms_model/communication/zw_can_communication.h"
#include "model/bms_model/task/task_factory_reset.h"
#include "model/bms_model/task/task_ram_write.h"
#include "model/bms_model/task/task_reset.h"
#include "sim_can_bridge.h"
#include "task/task_test_support.h"

namespace {

// The three restarting tasks, each reduced to its outcome state and failure.
struct RestartKind {
    const char* key;
    const char* commandFailure;
    const char* commandMessage;
    std::uint8_t command;
    std::function<std::unique_ptr<TaskBase<bool>>(BaseCommunication&)> make;
};

// The configuration write, seen as a restart: succeeded/failed/cancelled with its failure.
class RamWriteAsRestart final : public TaskBase<bool> {
public:
    explicit RamWriteAsRestart(BaseCommunication& c) : TaskBase(c), _write(c, std::vector<qint64>{9, 8, 7}, 0x200, 3) {}
    QCoro::Task<bool> run(TaskReporter<NoProgress> reporter) override
    {
        TaskReporter<ConfigData> inner({}, reporter.cancellationTest());
        co_await _write.run(inner);
        co_return true;
    }
    Json getTaskResult(const bool*) const override { return Json::object(); }

private:
    TaskRamWrite _write;
};

const RestartKind kKinds[] = {
    {"reset", "reset", "Failed to reset BMS", 0x72,
     [](BaseCommunication& c) { return std::make_unique<TaskReset>(c); }},
    {"factoryReset", "factoryReset", "Failed to restore factory settings", 0x3E,
     [](BaseCommunication& c) { return std::make_unique<TaskFactoryReset>(c); }},
    {"ramWrite", "ramWrite.reset", "Failed to reset BMS after RAM write", 0x72,
     [](BaseCommunication& c) { return std::make_unique<RamWriteAsRestart>(c); }},
};

TaskOutcome<bool> runOn(BmsTaskScheduler& scheduler, VirtualClock& clock, std::unique_ptr<TaskBase<bool>> task)
{
    auto handle = scheduler.submit(QStringLiteral("test.restart"), std::move(task));
    clock.run(scheduler.runNext());
    return handle.outcome().value();
}

} // namespace

// ---- serial-like link (the loopback transport is neither CAN transport) ----

using RestartOffCan = TaskFixture;

TEST_F(RestartOffCan, ACommandNotTakenEndsWithTheCommandFailure)
{
    struct Case {
        const char* name;
        std::function<void(const RestartKind&)> arrange;
    };
    const std::vector<Case> cases = {
        {"answered with another code",
         [this](const RestartKind& k) { sim.faultsFor(k.command).wrongCode = 0x55; }},
        {"not acknowledged", [this](const RestartKind&) { sim.state().acknowledgeRestart = false; }},
        {"send failed",
         [this](const RestartKind& k) {
             if (std::string(k.key) != "ramWrite") {
                 transport.setAcceptsFrames(false);
                 return;
             }
             // The configuration write loses its link right after the save was answered.
             sim.setHandler(0x71, [this](const SimRequest& r, SimBmsState&) -> std::optional<SimReply> {
                 transport.setAcceptsFrames(false);
                 return SimReply{r.code, {}};
             });
         }},
    };
    for (const RestartKind& kind : kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.key) + ": " + c.name);
            vc.clock.advance(Millis(sim.state().restartSilenceMs)); // past an earlier case's restart
            installStandardHandlers(sim);
            sim.clearFaults();
            sim.clearLog();
            sim.state() = SimBmsState{};
            transport.setAcceptsFrames(true);
            c.arrange(kind);
            const auto outcome = runOn(scheduler, vc.clock, kind.make(transport));
            ASSERT_TRUE(outcome.isFailed());
            EXPECT_EQ(outcome.failure->code(), kind.commandFailure);
            EXPECT_EQ(outcome.failure->message(), kind.commandMessage);
            EXPECT_EQ(transport.expectedReconnects(), 0);
            ASSERT_TRUE(transport.currentDevice()) << "the link is left as it is";
        }
    }
}

TEST_F(RestartOffCan, WithoutAConnectedDeviceNoRestartIsSent)
{
    syncAwait(transport.disconnect(*transport.currentDevice()));
    for (const RestartKind& kind : kKinds) {
        SCOPED_TRACE(kind.key);
        sim.clearLog();
        const auto outcome = runOn(scheduler, vc.clock, kind.make(transport));
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), kind.commandFailure);
        for (const auto& request : sim.requests())
            EXPECT_NE(request.code, kind.command);
        EXPECT_EQ(sim.state().restartCount, 0u);
        EXPECT_EQ(transport.expectedReconnects(), 0);
    }
}

TEST_F(RestartOffCan, AnAcknowledgedRestartGoesOutInsideTheExpectedReconnectScope)
{
    for (const RestartKind& kind : kKinds) {
        SCOPED_TRACE(kind.key);
        int expectedDuringSend = -1;
        sim.setHandler(kind.command, [&](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
            expectedDuringSend = transport.expectedReconnects();
            ++s.restartCount;
            sim.goSilentFor(Millis(s.restartSilenceMs));
            return SimReply{r.code, {}};
        });
        const auto outcome = runOn(scheduler, vc.clock, kind.make(transport));
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
        EXPECT_EQ(expectedDuringSend, 1);
        EXPECT_EQ(transport.expectedReconnects(), 0);
        EXPECT_EQ(transport.currentDevice()->state, CommunicationState::connected);
        vc.clock.advance(Millis(sim.state().restartSilenceMs));
        installStandardHandlers(sim);
    }
}

TEST_F(RestartOffCan, CancelDuringTheWaitLeavesTheLinkAsItIs)
{
    auto handle = scheduler.submit(QStringLiteral("ctrl.reset"), std::make_unique<TaskReset>(transport));
    auto running = scheduler.runNext();
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return sim.state().restartCount == 1; }));
    vc.clock.advance(Millis(500)); // the reply is in; the task waits for the BMS to come back
    EXPECT_EQ(transport.expectedReconnects(), 1);
    handle.cancel();
    run(std::move(running));
    EXPECT_TRUE(handle.outcome().value().isCancelled());
    EXPECT_EQ(transport.expectedReconnects(), 0);
    ASSERT_TRUE(transport.currentDevice());
    EXPECT_EQ(transport.currentDevice()->state, CommunicationState::connected);
}

// ---- CAN: the USB-CAN transport with the simulated BMS behind adapter 5, another BMS
// behind adapter 6 ----

namespace {

class RestartOnCan : public ::testing::Test {
protected:
    RestartOnCan() : bridge(sim), otherBridge(otherSim)
    {
        installStandardHandlers(sim);
        installStandardHandlers(otherSim);
        auto usb = std::make_unique<FakeUsbApi>();
        usb->addAdapter(&bridge, 5);
        usb->addAdapter(&otherBridge, 6);
        can = std::make_unique<ZwCanCommunication>(std::move(usb));
        can->setConsentGate([] { return true; });
        run(can->refreshDeviceList());
        EXPECT_TRUE(run(can->connect(adapter("5"))));
    }
    ~RestartOnCan() override
    {
        if (auto device = can->currentDevice())
            run(can->disconnect(*device));
        can.reset();
    }

    static DeviceInfo adapter(const char* id)
    {
        DeviceInfo d;
        d.name = QStringLiteral("ZWCAN");
        d.id = QString::fromLatin1(id);
        d.speed = QStringLiteral("250k");
        return d;
    }
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }

    // Starts the queued task and runs it until the BMS has taken the command and the task
    // waits for it to come back.
    QCoro::Task<void> startUntilRestarted(BmsSimulator& bms)
    {
        auto running = scheduler.runNext();
        EXPECT_TRUE(vc.clock.advanceUntil([&] { return bms.state().restartCount == 1; }));
        vc.clock.advance(Millis(500));
        return running;
    }

    ScopedVirtualClock vc;
    BmsSimulator sim;
    BmsSimulator otherSim;
    SimCanBridge bridge;
    SimCanBridge otherBridge;
    std::unique_ptr<ZwCanCommunication> can;
    BmsTaskScheduler scheduler;
};

} // namespace

TEST_F(RestartOnCan, AnUnansweredCommandStillCountsAndTheHandshakeRestoresTheLink)
{
    for (const RestartKind& kind : kKinds) {
        SCOPED_TRACE(kind.key);
        const auto restartsBefore = sim.state().restartCount;
        sim.state().acknowledgeRestart = false;
        bridge.clearLog();
        const auto outcome = runOn(scheduler, vc.clock, kind.make(*can));
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
        EXPECT_EQ(sim.state().restartCount, restartsBefore + 1);
        EXPECT_GE(bridge.handshakeRequests(), 1);
        EXPECT_TRUE(bridge.linkUp()) << "the handshake was answered after the restart";
        EXPECT_EQ(can->expectedReconnects(), 0);
        ASSERT_TRUE(can->currentDevice());
        EXPECT_EQ(can->currentDevice()->state, CommunicationState::connected);
    }
}

TEST_F(RestartOnCan, CancelDuringTheWaitClosesTheHalfRestartedLink)
{
    auto handle = scheduler.submit(QStringLiteral("ctrl.reset"), std::make_unique<TaskReset>(*can));
    auto running = startUntilRestarted(sim);
    EXPECT_EQ(can->expectedReconnects(), 1);
    handle.cancel();
    run(std::move(running));
    EXPECT_TRUE(handle.outcome().value().isCancelled());
    EXPECT_EQ(can->currentDevice(), nullptr) << "the link the command restarted is closed";
    EXPECT_EQ(can->expectedReconnects(), 0);
}

TEST_F(RestartOnCan, AnotherDeviceConnectedDuringTheWaitIsNotTouched)
{
    auto handle = scheduler.submit(QStringLiteral("ctrl.factoryReset"), std::make_unique<TaskFactoryReset>(*can));
    auto running = startUntilRestarted(sim);
    ASSERT_TRUE(run(can->connect(adapter("6"))));
    const auto other = can->currentDevice();
    run(std::move(running));
    const auto& outcome = handle.outcome().value();
    EXPECT_TRUE(outcome.isCancelled());
    EXPECT_EQ(can->currentDevice(), other) << "the new device stays current";
    EXPECT_EQ(other->state, CommunicationState::connected);
    EXPECT_EQ(otherBridge.disconnectNotices(), 0);
    EXPECT_EQ(otherSim.state().restartCount, 0u);
    EXPECT_EQ(can->expectedReconnects(), 0);
}
