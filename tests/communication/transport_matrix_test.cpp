// One protocol action of each group over all four transports, every transport with the
// standard simulated BMS behind its lowest fake: Bluetooth LE over the fake central, serial
// over a pseudo-terminal, USB-CAN over the fake USB adapter and vendor-library CAN over the
// fake vendor library. The expected values are read from the simulated BMS's state, so every
// transport must decode the same values from the same state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <tuple>

#include "model/bms_model/protocol/action/protocol_base_info.h"
#include "model/bms_model/protocol/action/protocol_goto_boot.h"
#include "model/bms_model/protocol/action/protocol_ram_read.h"
#include "model/bms_model/protocol/action/protocol_reset.h"
#include "model/bms_model/task/bms_task_scheduler.h"
#include "model/bms_model/task/task_factory_reset.h"
#include "model/bms_model/task/task_ram_read.h"
#include "model/bms_model/task/task_ram_write.h"
#include "model/bms_model/task/task_reset.h"
#include "support/transport_rigs.h"
#include "support/virtual_clock.h"

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, in the namespace of the type itself. A mismatch then prints as readable text.
void PrintTo(const BaseInfo& info, std::ostream* os) { *os << info.toString().toStdString(); }

namespace {

// ---- the actions ----

class TransportMatrixTest;

// The check is a plain function that gets the fixture by reference. It can therefore use only the
// fixture's public members, which is why the helpers below are public while the clock and the rig
// are protected.
struct MatrixAction {
    const char* name;
    void (*check)(TransportMatrixTest&);
};
void PrintTo(const MatrixAction& a, std::ostream* os) { *os << a.name; }

class TransportMatrixTest : public ::testing::TestWithParam<std::tuple<Transport, MatrixAction>> {
public:
    // Drives the coroutine to its end on the virtual clock, so waits of seconds cost no real time
    // and measured durations come out exact.
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    qint64 now() const { return vc.clock.steadyMs(); }
    void advance(Millis d) { vc.clock.advance(d); }
    BaseCommunication& comm() { return rig->communication(); }
    SimBmsState& state() { return rig->bms().state(); }
    bool isCan() const { return rig->isCan(); }
    SimCanFaults* canFaults() { return rig->canFaults(); }

    // Asks again until an answer comes, at most tries times, as the poll loop keeps asking
    // (an unanswered request waits 1 s for its reply).
    template<typename Attempt>
    auto firstAnswer(Attempt attempt, int tries) -> decltype(attempt())
    {
        // The first attempt stands outside the loop, so tries = 5 means at most five requests and
        // tries of 1 or less still sends one. The test is whether the answer holds a value: an
        // optional<bool> holding false counts as an answer and ends the loop.
        auto answer = attempt();
        for (int i = 1; i < tries && !answer; ++i)
            answer = attempt();
        return answer;
    }

protected:
    void SetUp() override
    {
        // Each test gets a newly made rig, so restart counts and RAM changes do not carry over
        // from one matrix cell to the next.
        rig = std::get<0>(GetParam()).make();
        ASSERT_TRUE(rig->connect(vc.clock)) << "the link did not come up";
    }
    void TearDown() override
    {
        // TearDown also runs after the connect assertion in SetUp has failed, so it must cope with
        // a link that never came up. The disconnect comes before the reset because it still needs
        // the rig and the clock.
        if (rig) {
            rig->disconnect(vc.clock);
            EXPECT_EQ(comm().currentDevice(), nullptr);
        }
        rig.reset();
    }

    // Declared before the rig so that virtual time is in force before any transport is made and
    // ends only after the rig is destroyed.
    ScopedVirtualClock vc;
    std::unique_ptr<TransportRig> rig;
};

// What 0xA0 must decode to from the state's base information (sent in full, 70 bytes).
BaseInfo expectedBaseInfo(const SimBaseInfo& b)
{
    // Tenths of a kelvin to degrees Celsius with an offset of 273.1, not 273.15: 2981 gives 298.1
    // - 273.1 = 25.0. The result is compared with the decoded value, so changing the offset here
    // alone would make the live data checks fail.
    const auto celsius = [](std::uint16_t deciKelvin) { return deciKelvin / 10.0 - 273.1; };
    BaseInfo e;
    e.voltageMv = b.voltageMv;
    e.currentMa = b.currentMa;
    e.batteryStatus = BmsState(b.statusWord);
    e.socPercent = b.socPercent;
    e.remainingCapacityMah = b.remainingCapacityMah;
    e.fullChargeCapacityMah = b.fullChargeCapacityMah;
    e.designCapacityMah = b.designCapacityMah;
    e.highestTemperatureC = celsius(b.highestTemperature);
    e.lowestTemperatureC = celsius(b.lowestTemperature);
    e.mosTemperatureC = celsius(b.mosTemperature);
    e.cycleCount = b.cycleCount;
    e.maxUnchargedTimeHours = b.maxUnchargedTimeHours;
    e.resistanceBPlusOhm = b.resistanceBPlusOhm;
    e.resistanceBMinusOhm = b.resistanceBMinusOhm;
    e.sohPercent = b.sohPercent;
    e.totalDischargeEnergyWh = b.totalDischargeEnergyWh;
    e.totalDischargeCapacityMah = b.totalDischargeCapacityMah;
    e.deepDischargeCount = b.deepDischargeCount;
    e.extremeHighTemperatureMinutes = b.extremeHighTemperatureMinutes;
    e.extremeLowTemperatureMinutes = b.extremeLowTemperatureMinutes;
    e.extremeHighChargeTemperatureMinutes = b.extremeHighChargeTemperatureMinutes;
    e.extremeLowChargeTemperatureMinutes = b.extremeLowChargeTemperatureMinutes;
    e.batteryResistanceMilliohm = b.batteryResistanceMilliohm;
    e.selfDischargeRateHundredthPercentPerDay = b.selfDischargeRateHundredthPercentPerDay;
    return e;
}

void liveDataRead(TransportMatrixTest& t)
{
    // expectedBaseInfo fills in the fields of the full reply, so the comparison only holds when
    // the simulated BMS sends everything up to kBlockCEnd. A shorter default reply is caught here
    // rather than as a puzzling field mismatch.
    ASSERT_EQ(t.state().baseInfo.replyLength, ProtocolBaseInfo::kBlockCEnd);
    ProtocolBaseInfo action(t.comm());
    EXPECT_EQ(t.run(action.bmsCommunicationOnce()), expectedBaseInfo(t.state().baseInfo));
}

void configRamRead(TransportMatrixTest& t)
{
    // The longest read, at an offset whose bytes differ from their neighbours'.
    constexpr qint64 start = 0x1F41;
    constexpr qint64 length = ProtocolRamRead::kMaxLength;
    const Bytes& ram = t.state().ram;
    // Copied before the request is sent, so the comparison uses the RAM as it was when the read
    // began.
    const Bytes expected(ram.begin() + start, ram.begin() + start + length);
    ProtocolRamRead action(t.comm());
    EXPECT_EQ(t.run(action.bmsCommunicationOnce(std::vector<qint64>{start, length})), expected);
}

void resetWithRestart(TransportMatrixTest& t)
{
    ProtocolReset reset(t.comm());
    ProtocolBaseInfo live(t.comm());
    // Taken before the command goes out. The later checks measure the silence from here, so they
    // include the time the reset exchange itself takes.
    const qint64 resetAt = t.now();
    // Whether the BMS acknowledges before it restarts is a setting of the simulated state, and
    // either result is correct as long as it matches that setting.
    const auto expected =
        t.state().acknowledgeRestart ? BmsRestartCommandResult::acknowledged : BmsRestartCommandResult::unacknowledged;
    EXPECT_EQ(t.run(reset.bmsCommunicationOnce()), expected);
    EXPECT_EQ(t.state().restartCount, 1u);

    EXPECT_FALSE(t.run(live.bmsCommunicationOnce())) << "silent while restarting";
    if (t.isCan()) {
        // Advances by the whole silence although part of it has already passed, so the BMS is
        // certainly up again. If it still does not answer, the missing handshake is the reason and
        // not the restart.
        t.advance(Millis(t.state().restartSilenceMs));
        EXPECT_FALSE(t.run(live.bmsCommunicationOnce())) << "a restarted CAN BMS answers only after the handshake";
        EXPECT_TRUE(t.run(t.comm().reconnectBms({}, Millis(3000)))) << "the link handshake after the restart";
        EXPECT_GE(t.now() - resetAt, t.state().restartSilenceMs) << "no handshake answer while restarting";
    }
    // On CAN the handshake has already waited out the restart. On the other transports these
    // repeated requests, each waiting for its reply, are what carries the clock past the silence.
    const auto info = t.firstAnswer([&] { return t.run(live.bmsCommunicationOnce()); }, 5);
    ASSERT_TRUE(info) << "no answer after the restart";
    EXPECT_GE(t.now() - resetAt, t.state().restartSilenceMs);
    EXPECT_EQ(*info, expectedBaseInfo(t.state().baseInfo));
    // Counted again at the end to show that neither the polling nor the handshake set off a second
    // restart.
    EXPECT_EQ(t.state().restartCount, 1u);
    EXPECT_EQ(t.comm().currentDevice()->state, CommunicationState::connected);
}

void bootLoaderCheck(TransportMatrixTest& t)
{
    constexpr int mcuType = 2;
    // When the state names no MCU type, value_or supplies the requested one and the echo matches.
    // A state set to 3 would give 3 == 2, so false is expected, which is still an answer and
    // differs from the empty optional of a silent BMS.
    const bool echoMatches = t.state().bootLoader.mcuType.value_or(mcuType) == mcuType;
    ProtocolGotoBoot boot(t.comm());
    const qint64 bootAt = t.now();
    // The application answers and restarts into its boot loader ...
    EXPECT_EQ(t.run(boot.bmsCommunicationOnce(mcuType)), std::optional<bool>(echoMatches));
    EXPECT_TRUE(t.state().bootLoader.active);
    EXPECT_EQ(t.state().restartCount, 1u);

    // ... which, once up, answers the same command as its handshake ...
    if (t.isCan()) {
        EXPECT_TRUE(t.run(t.comm().reconnectBms({}, Millis(3000))));
        EXPECT_GE(t.now() - bootAt, t.state().bootLoader.restartSilenceMs);
    }
    // A mismatching echo also ends the retries, since firstAnswer looks only for a value. A wrong
    // MCU type is thus reported at once and not mistaken for a boot loader that is still starting.
    const auto handshake = t.firstAnswer([&] { return t.run(boot.bmsCommunicationOnce(mcuType)); }, 3);
    EXPECT_EQ(handshake, std::optional<bool>(echoMatches)) << "the boot loader's handshake";
    EXPECT_GE(t.now() - bootAt, t.state().bootLoader.restartSilenceMs);

    // ... and nothing of the application.
    ProtocolBaseInfo live(t.comm());
    // Sent after the handshake has succeeded, so this silence cannot be put down to the restart:
    // the boot loader is up and does not serve the base information request.
    EXPECT_FALSE(t.run(live.bmsCommunicationOnce()));
    EXPECT_TRUE(t.state().bootLoader.active);
}

// Submits the task on its own scheduler and runs it to its end.
template<typename T>
TaskOutcome<typename T::Result> runTask(TransportMatrixTest& t, std::unique_ptr<T> task)
{
    // A scheduler of its own for each call keeps tasks from queueing behind one another.
    // Submitting only queues the task; runNext executes it, and the outcome can be read only after
    // that has returned.
    BmsTaskScheduler scheduler;
    auto handle = scheduler.submit(QStringLiteral("matrix.task"), std::move(task));
    t.run(scheduler.runNext());
    return handle.outcome().value();
}

// After a restart task returned: the link is up, nothing expects a reconnect any more, the
// BMS restarted once and answers again.
void expectRecovered(TransportMatrixTest& t)
{
    EXPECT_EQ(t.comm().expectedReconnects(), 0);
    EXPECT_EQ(t.state().restartCount, 1u);
    ASSERT_TRUE(t.comm().currentDevice());
    // The state is checked as well as the pointer because a device may be current without being
    // connected.
    EXPECT_EQ(t.comm().currentDevice()->state, CommunicationState::connected);
    ProtocolBaseInfo live(t.comm());
    EXPECT_TRUE(t.firstAnswer([&] { return t.run(live.bmsCommunicationOnce()); }, 5)) << "no answer after the restart";
}

void resetTask(TransportMatrixTest& t)
{
    // Unlike resetWithRestart, nothing here advances the clock or calls reconnectBms: the task has
    // to wait out the restart and restore the link itself before it returns.
    const auto outcome = runTask(t, std::make_unique<TaskReset>(t.comm()));
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    expectRecovered(t);
}

void factoryResetTask(TransportMatrixTest& t)
{
    // XOR with 0xFF flips all eight bits, for example 0x12 to 0xED, so the byte is sure to change
    // whatever it held. The later comparison with factoryRam then cannot pass unless the reset
    // really replaced the RAM.
    t.state().ram[0x20] ^= 0xFF; // an unsaved change the factory image does not have
    const auto outcome = runTask(t, std::make_unique<TaskFactoryReset>(t.comm()));
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(t.state().factoryResetCount, 1);
    EXPECT_EQ(t.state().ram, t.state().factoryRam);
    expectRecovered(t);
}

void configWriteWithRestart(TransportMatrixTest& t)
{
    // Three chunks (64, 64, 2) at an address that is not chunk-aligned.
    constexpr qint64 start = 0x0123;
    constexpr qint64 length = 130;
    // The bytes follow i * 7 + 3 modulo 256. As 7 is odd, no value repeats within 256 bytes, so
    // the chunks begin with different values: 3 at 0, 195 at 64 and 131 at 128. A swapped,
    // repeated or shifted chunk would show in the comparison.
    std::vector<qint64> image(length);
    for (qint64 i = 0; i < length; ++i)
        image[std::size_t(i)] = (i * 7 + 3) & 0xFF;
    const auto written = runTask(t, std::make_unique<TaskRamWrite>(t.comm(), image, start, length));
    ASSERT_TRUE(written.succeeded()) << written.failure->toString().toStdString();
    // One save for the whole image, not one for each chunk.
    EXPECT_EQ(t.state().calibration.saveCount, 1);
    expectRecovered(t);

    // Read back through a second task after recovery, so the data comes from the restarted BMS
    // over the restored link and not from anything the write task kept.
    const auto read = runTask(t, std::make_unique<TaskRamRead>(t.comm(), start, length));
    ASSERT_TRUE(read.succeeded()) << read.failure->toString().toStdString();
    EXPECT_EQ(read.result->data, Bytes(image.begin(), image.end())) << "the saved image survives the restart";
}

// The names become part of the test names, so they may hold only letters, digits and underscores
// and must differ. The first entry also serves as the filler parameter of the CAN handshake suite
// below.
const MatrixAction kActions[] = {
    {"liveDataRead", &liveDataRead},
    {"configRamRead", &configRamRead},
    {"resetWithRestart", &resetWithRestart},
    {"bootLoaderCheck", &bootLoaderCheck},
    {"resetTask", &resetTask},
    {"factoryResetTask", &factoryResetTask},
    {"configWriteWithRestart", &configWriteWithRestart},
};

TEST_P(TransportMatrixTest, ActionAnswersFromTheSimulatedBms)
{
    std::get<1>(GetParam()).check(*this);
}

// Combine pairs each transport with each action, so a new entry in either table is tested against
// the whole other table with no further code.
INSTANTIATE_TEST_SUITE_P(AllTransports, TransportMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::ValuesIn(kActions)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace

// ---- a CAN BMS that restarts and never answers the link handshake again ----

namespace {

// The key is also the prefix of the failure code the task must report: "ramWrite" leads to
// "ramWrite.reconnect". Renaming a key therefore breaks the check, not just the trace.
struct SilentRestart {
    const char* key;
    std::function<TaskOutcome<bool>(TransportMatrixTest&)> run;
};
void PrintTo(const SilentRestart& r, std::ostream* os) { *os << r.key; }

const SilentRestart kSilentRestarts[] = {
    {"reset", [](TransportMatrixTest& t) { return runTask(t, std::make_unique<TaskReset>(t.comm())); }},
    {"factoryReset", [](TransportMatrixTest& t) { return runTask(t, std::make_unique<TaskFactoryReset>(t.comm())); }},
    {"ramWrite",
     [](TransportMatrixTest& t) {
         // The write task has a result type of its own, so its outcome is turned into a
         // TaskOutcome<bool> to fit the shared signature. The failure is passed on whole because
         // the test checks its code and message.
         const auto outcome = runTask(t, std::make_unique<TaskRamWrite>(t.comm(), std::vector<qint64>{1, 2, 3}, 0x40, 3));
         if (outcome.succeeded())
             return TaskOutcome<bool>::success(true);
         if (outcome.isFailed())
             return TaskOutcome<bool>::failed(*outcome.failure);
         return TaskOutcome<bool>::cancelled();
     }},
};

// A separate class only so that the suite can be instantiated for the CAN transports alone; setup,
// helpers and teardown are inherited.
class CanHandshakeLostTest : public TransportMatrixTest {};

TEST_P(CanHandshakeLostTest, TheRestartFailsWithTheReconnectFailureAndClosesTheLink)
{
    // All restarts run on one rig, so counts carry over from pass to pass and are compared with
    // the value taken before each one.
    for (const SilentRestart& restart : kSilentRestarts) {
        SCOPED_TRACE(restart.key);
        // The first pass uses the link made in SetUp. Each later pass finds it closed, since
        // closing it is what the pass before had to end with, and connects anew.
        if (!comm().currentDevice())
            ASSERT_TRUE(rig->connect(vc.clock));
        ASSERT_TRUE(canFaults());
        const auto restartsBefore = state().restartCount;
        // Far more than the retries can use up, so no handshake is answered while the task runs.
        // It is set after the connect, which needs the handshake itself, and cleared again for the
        // connect of the next pass.
        canFaults()->ignoreHandshakes = 1000000;
        const TaskOutcome<bool> outcome = restart.run(*this);
        canFaults()->ignoreHandshakes = 0;
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), QString::fromLatin1(restart.key) + ".reconnect");
        EXPECT_EQ(outcome.failure->message(), "Failed to restore BMS connection after restart");
        EXPECT_EQ(state().restartCount, restartsBefore + 1) << "the BMS did restart";
        EXPECT_EQ(comm().currentDevice(), nullptr) << "the half-restarted link is closed";
        EXPECT_EQ(comm().expectedReconnects(), 0);
        vc.clock.advance(Millis(state().restartSilenceMs)); // let the BMS finish restarting
    }
}

// Picked by position: entries 2 and 3 must stay the two CAN transports. Reordering kTransports
// would point this suite at a link without a handshake, where canFaults has nothing to offer.
const Transport kCanTransports[] = {kTransports[2], kTransports[3]};

// The inherited parameter is a pair, so one action fills its second half; the test body does not
// read it. With a single action the transport name alone is enough to keep the test names
// distinct.
INSTANTIATE_TEST_SUITE_P(CanTransports, CanHandshakeLostTest,
                         ::testing::Combine(::testing::ValuesIn(kCanTransports), ::testing::Values(kActions[0])),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });

} // namespace
