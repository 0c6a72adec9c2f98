// The simulated BMS as other layers use it: every command answered, the Bluetooth
// module's channel, and the behaviours that tasks above the actions rely on.
#include <gtest/gtest.h>

#include "model/bms_model/protocol/action/protocol_features_read.h"
#include "model/bms_model/protocol/action/protocol_features_write.h"
#include "model/bms_model/protocol/action/protocol_ram_write.h"
#include "model/bms_model/protocol/action/protocol_reset.h"
#include "model/bms_model/protocol/action/protocol_save_calibration.h"
#include "model/bms_model/protocol/action/protocol_time.h"
#include "sim_loopback_communication.h"
#include "simulated_bms.h"
#include "support/virtual_clock.h"

namespace {

class SimulatedBmsTest : public ::testing::Test {
protected:
    SimulatedBmsTest() : transport(bms.simulator()) { transport.attachOtaModule(bms.otaModule()); }
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }

    ScopedVirtualClock vc;
    SimulatedBms bms;
    SimLoopbackCommunication transport;
};

TEST_F(SimulatedBmsTest, AnswersEveryCommand)
{
    for (std::uint8_t code : {0xA0, 0xA1, 0xA2, 0xA4, 0xA5, 0xA6, 0x6A, 0xA9, 0xAA, 0xAB, 0xAC, 0xB3, 0xB4, 0xB2, 0x10, 0x12,
                              0xA3, 0x71, 0x72, 0x3E, 0x65, 0x73, 0xD2, 0xB0, 0xAD, 0xAE, 0xAF, 0xB1, 0x01, 0x03, 0x04,
                              0x06, 0x09}) {
        EXPECT_TRUE(bms.simulator().hasHandler(code)) << int(code);
    }
    for (std::uint8_t code : {0x03, 0x04, 0x06})
        EXPECT_TRUE(bms.otaModule().hasHandler(code)) << int(code);
    EXPECT_EQ(bms.state().cellVoltagesMv.size(), 16u);
    EXPECT_TRUE(transport.hasOtaChannel());
}

TEST_F(SimulatedBmsTest, ConfigurationSurvivesRestartOnlyWhenSaved)
{
    // Works with whatever guard words the deployment has (here the defaults).
    ProtocolRamWrite write(transport);
    ProtocolSaveCalibration save(transport);
    ProtocolReset reset(transport);
    ASSERT_EQ(run(write.bmsCommunicationOnce(std::vector<qint64>{0x20, 1, 0xEE})), true);
    ASSERT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::acknowledged);
    EXPECT_NE(bms.state().ram[0x20], 0xEE);
    vc.clock.advance(Millis(bms.state().restartSilenceMs));

    ASSERT_EQ(run(write.bmsCommunicationOnce(std::vector<qint64>{0x20, 1, 0xEE})), true);
    ASSERT_EQ(run(save.bmsCommunicationOnce()), true);
    ASSERT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::acknowledged);
    EXPECT_EQ(bms.state().ram[0x20], 0xEE);
}

TEST_F(SimulatedBmsTest, ScriptedImperfections)
{
    // A feature word that shows only on the second read after the write.
    bms.state().featureWriteLagReads = 1;
    ProtocolFeaturesWrite write(transport);
    ProtocolFeaturesRead read(transport);
    ASSERT_TRUE(run(write.bmsCommunicationOnce(0x77)));
    EXPECT_EQ(run(read.bmsCommunicationOnce()), 0x13u);
    EXPECT_EQ(run(read.bmsCommunicationOnce()), 0x77u);

    // A clock that ends up 21 s off the time it was set to.
    bms.state().clockSetSkewSeconds = 21;
    ProtocolTime time(transport);
    const QDateTime wanted(QDate(2030, 5, 5), QTime(5, 5, 5));
    EXPECT_EQ(run(time.bmsCommunicationOnce(wanted)), wanted.addSecs(21));
}

} // namespace
