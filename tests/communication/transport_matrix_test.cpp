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
#include "support/transport_rigs.h"
#include "support/virtual_clock.h"

void PrintTo(const BaseInfo& info, std::ostream* os) { *os << info.toString().toStdString(); }

namespace {

// ---- the actions ----

class TransportMatrixTest;

struct MatrixAction {
    const char* name;
    void (*check)(TransportMatrixTest&);
};
void PrintTo(const MatrixAction& a, std::ostream* os) { *os << a.name; }

class TransportMatrixTest : public ::testing::TestWithParam<std::tuple<Transport, MatrixAction>> {
public:
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    qint64 now() const { return vc.clock.steadyMs(); }
    BaseCommunication& comm() { return rig->communication(); }
    SimBmsState& state() { return rig->bms().state(); }
    bool isCan() const { return rig->isCan(); }

    // Asks again until an answer comes, at most tries times, as the poll loop keeps asking
    // (an unanswered request waits 1 s for its reply).
    template<typename Attempt>
    auto firstAnswer(Attempt attempt, int tries) -> decltype(attempt())
    {
        auto answer = attempt();
        for (int i = 1; i < tries && !answer; ++i)
            answer = attempt();
        return answer;
    }

protected:
    void SetUp() override
    {
        BaseCommunication::setConsentGate([] { return true; });
        rig = std::get<0>(GetParam()).make();
        ASSERT_TRUE(rig->connect(vc.clock)) << "the link did not come up";
    }
    void TearDown() override
    {
        if (rig) {
            rig->disconnect(vc.clock);
            EXPECT_EQ(comm().currentDevice(), nullptr);
        }
        rig.reset();
        BaseCommunication::setConsentGate(nullptr);
    }

    ScopedVirtualClock vc;
    std::unique_ptr<TransportRig> rig;
};

// What 0xA0 must decode to from the state's base information (sent in full, 70 bytes).
BaseInfo expectedBaseInfo(const SimBaseInfo& b)
{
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
    const Bytes expected(ram.begin() + start, ram.begin() + start + length);
    ProtocolRamRead action(t.comm());
    EXPECT_EQ(t.run(action.bmsCommunicationOnce(std::vector<qint64>{start, length})), expected);
}

void resetWithRestart(TransportMatrixTest& t)
{
    ProtocolReset reset(t.comm());
    ProtocolBaseInfo live(t.comm());
    const qint64 resetAt = t.now();
    const auto expected =
        t.state().acknowledgeRestart ? BmsRestartCommandResult::acknowledged : BmsRestartCommandResult::unacknowledged;
    EXPECT_EQ(t.run(reset.bmsCommunicationOnce()), expected);
    EXPECT_EQ(t.state().restartCount, 1u);

    EXPECT_FALSE(t.run(live.bmsCommunicationOnce())) << "silent while restarting";
    if (t.isCan()) {
        EXPECT_TRUE(t.run(t.comm().reconnectBms({}, Millis(3000)))) << "the link handshake after the restart";
        EXPECT_GE(t.now() - resetAt, t.state().restartSilenceMs) << "no handshake answer while restarting";
    }
    const auto info = t.firstAnswer([&] { return t.run(live.bmsCommunicationOnce()); }, 5);
    ASSERT_TRUE(info) << "no answer after the restart";
    EXPECT_GE(t.now() - resetAt, t.state().restartSilenceMs);
    EXPECT_EQ(*info, expectedBaseInfo(t.state().baseInfo));
    EXPECT_EQ(t.state().restartCount, 1u);
    EXPECT_EQ(t.comm().currentDevice()->state, CommunicationState::connected);
}

void bootLoaderCheck(TransportMatrixTest& t)
{
    constexpr int mcuType = 2;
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
    const auto handshake = t.firstAnswer([&] { return t.run(boot.bmsCommunicationOnce(mcuType)); }, 3);
    EXPECT_EQ(handshake, std::optional<bool>(echoMatches)) << "the boot loader's handshake";
    EXPECT_GE(t.now() - bootAt, t.state().bootLoader.restartSilenceMs);

    // ... and nothing of the application.
    ProtocolBaseInfo live(t.comm());
    EXPECT_FALSE(t.run(live.bmsCommunicationOnce()));
    EXPECT_TRUE(t.state().bootLoader.active);
}

const MatrixAction kActions[] = {
    {"liveDataRead", &liveDataRead},
    {"configRamRead", &configRamRead},
    {"resetWithRestart", &resetWithRestart},
    {"bootLoaderCheck", &bootLoaderCheck},
};

TEST_P(TransportMatrixTest, ActionAnswersFromTheSimulatedBms)
{
    std::get<1>(GetParam()).check(*this);
}

INSTANTIATE_TEST_SUITE_P(AllTransports, TransportMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::ValuesIn(kActions)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
