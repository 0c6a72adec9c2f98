/*
 * Tests the actions for RAM access, calibration, restart, the log, the feature word, and GPS, IoT
 * and custom data. A typical test runs an action against the simulator, compares the sent payload
 * and the changed state, then sets faults or hand-made replies to see how bad answers are
 * reported. Bad arguments are expected to be refused before a frame is sent, which the empty
 * request log proves. Some tests carry state from step to step: a restart silences the simulator,
 * so the clock must be advanced before the next request can be answered.
 */
#include "model/bms_model/protocol/action/protocol_current_calibration.h"
#include "model/bms_model/protocol/action/protocol_custom_function.h"
#include "model/bms_model/protocol/action/protocol_factory_reset.h"
#include "model/bms_model/protocol/action/protocol_features_read.h"
#include "model/bms_model/protocol/action/protocol_features_write.h"
#include "model/bms_model/protocol/action/protocol_gps_satellites.h"
#include "model/bms_model/protocol/action/protocol_iot_identity.h"
#include "model/bms_model/protocol/action/protocol_iot_status.h"
#include "model/bms_model/protocol/action/protocol_log_clear.h"
#include "model/bms_model/protocol/action/protocol_log_read.h"
#include "model/bms_model/protocol/action/protocol_ram_read.h"
#include "model/bms_model/protocol/action/protocol_ram_write.h"
#include "model/bms_model/protocol/action/protocol_reset.h"
#include "model/bms_model/protocol/action/protocol_save_calibration.h"
#include "model/bms_model/protocol/reply_reader.h"
#include "protocol/action/action_fixture.h"

namespace {

class ConfigActions : public ActionFixture {
protected:
    // Copies a stretch of the simulated RAM to compare with what an action read or wrote. The
    // range is not checked, so start + length must stay within the RAM.
    Bytes ramAt(std::size_t start, std::size_t length) const
    {
        const Bytes& ram = sim.state().ram;
        return Bytes(ram.begin() + static_cast<std::ptrdiff_t>(start),
                     ram.begin() + static_cast<std::ptrdiff_t>(start + length));
    }
};

// Makes a contract case from an action type, a test of its result and the arguments. Action must
// be named by the caller; the other types are deduced from the call.
template<typename Action, typename Check, typename... Arg>
std::function<QCoro::Task<bool>(BaseCommunication&)> okWhen(Check check, Arg... arg)
{
    // Check and arguments are captured by copy and passed on unchanged, so one case can be run
    // several times. The coroutine reads them through the closure, which must outlive the task.
    return [=](BaseCommunication& t) -> QCoro::Task<bool> {
        Action action(t);
        const auto result = co_await action.bmsCommunicationOnce(arg...);
        co_return check(result);
    };
}
const auto present = [](const auto& r) { return r.has_value(); };
// Works for a plain bool and for an optional one, where an empty result compares unequal to true.
const auto isTrue = [](const auto& r) { return r == true; };

TEST_F(ConfigActions, FailureValuesOfTheContract)
{
    using Args = std::vector<qint64>;
    checkContract({
        {"RAM read", 0x10, okWhen<ProtocolRamRead>(present, std::optional<Args>(Args{0x100, 16}))},
        {"RAM write", 0x12, okWhen<ProtocolRamWrite>(isTrue, std::optional<Args>(Args{0x100, 2, 1, 2}))},
        {"current calibration", 0xA3, okWhen<ProtocolCurrentCalibration>(isTrue, std::optional<std::int32_t>(1000))},
        {"save calibration", 0x71, okWhen<ProtocolSaveCalibration>(isTrue)},
        {"log read", 0x65, okWhen<ProtocolLogRead>(present, std::optional<qint64>(0))},
        {"log clear", 0x73, okWhen<ProtocolLogClear>(isTrue)},
        {"features read", 0xD2, okWhen<ProtocolFeaturesRead>(present)},
        {"features write", 0xB0, okWhen<ProtocolFeaturesWrite>(isTrue, std::optional<qint64>(5))},
        {"IoT identity", 0xAD, okWhen<ProtocolIotIdentity>(present)},
        {"GPS satellites", 0xAE, okWhen<ProtocolGpsSatellites>(present)},
        {"IoT status", 0xAF, okWhen<ProtocolIotStatus>(present)},
        {"custom function", 0xB1, okWhen<ProtocolCustomFunction>(present, std::optional<qint64>(2))},
    });
}

TEST_F(ConfigActions, FailureValuesThatAreNotNone)
{
    // Current calibration: false without a current (nothing sent), none when unanswered.
    ProtocolCurrentCalibration calibration(transport);
    EXPECT_EQ(run(calibration.bmsCommunicationOnce()), std::optional<bool>(false));
    EXPECT_TRUE(sim.requests().empty());
    sim.faultsFor(0xA3).silent = true;
    EXPECT_EQ(run(calibration.bmsCommunicationOnce(5)), std::nullopt);

    ProtocolFeaturesWrite features(transport);
    sim.faultsFor(0xB0).silent = true;
    // An unanswered feature write gives false, while an unanswered calibration gives no value;
    // callers cannot treat the two alike.
    EXPECT_EQ(run(features.bmsCommunicationOnce(5)), false);
}

// The argument is start and length. The length must be 1 to 128 and the range must end at or
// before 65536.
TEST_F(ConfigActions, RamReadRanges)
{
    ProtocolRamRead action(transport);
    using Args = std::vector<qint64>;
    // 65500 + 40 = 65540 and 65535 + 2 = 65537 run past the end; the other entries break the
    // length limits, start outside the address space or lack an element.
    for (const Args& refused : {Args{65500, 40}, Args{0, 0}, Args{0, 129}, Args{-1, 1}, Args{65536, 1}, Args{65535, 2},
                                Args{0x100}, Args{}}) {
        EXPECT_FALSE(run(action.bmsCommunicationOnce(refused)));
    }
    EXPECT_FALSE(run(action.bmsCommunicationOnce()));
    EXPECT_TRUE(sim.requests().empty());

    // 65408 + 128 is exactly 65536, the last full block that is allowed. Start and length are sent
    // as 16-bit words, high byte first.
    EXPECT_EQ(run(action.bmsCommunicationOnce(Args{65408, 128})), ramAt(65408, 128));
    EXPECT_EQ(lastPayload(), (Bytes{0xFF, 0x80, 0x00, 0x80}));
    EXPECT_EQ(run(action.bmsCommunicationOnce(Args{65535, 1})), ramAt(65535, 1));
    EXPECT_EQ(run(action.bmsCommunicationOnce(Args{0x0123, 3, 99})), ramAt(0x0123, 3)) << "extra elements ignored";
}

// A good reply has code 0x11, one above the request, and carries the start address, two more bytes
// and exactly the requested data. A mismatch yields an empty result and does not throw.
TEST_F(ConfigActions, RamReadReplyChecks)
{
    ProtocolRamRead action(transport);
    const std::vector<qint64> arg{0x0200, 4};
    answer(0x10, {0x02, 0x01, 0x00, 0x04, 1, 2, 3, 4}, 0x11);
    EXPECT_FALSE(run(action.bmsCommunicationOnce(arg))) << "another start address";
    answer(0x10, {0x02, 0x00, 0x00, 0x04, 1, 2, 3, 4, 5}, 0x11);
    EXPECT_FALSE(run(action.bmsCommunicationOnce(arg))) << "a byte too many";
    answer(0x10, {0x02, 0x00, 0x00, 0x04, 1, 2, 3}, 0x11);
    EXPECT_FALSE(run(action.bmsCommunicationOnce(arg))) << "a byte too few";
    answer(0x10, {0x02, 0x00, 0x00, 0x04, 1, 2, 3, 4}, 0x10);
    EXPECT_FALSE(run(action.bmsCommunicationOnce(arg))) << "the request's own code";
    answer(0x10, {0x02, 0x00, 0xEE, 0xEE, 1, 2, 3, 4}, 0x11);
    EXPECT_EQ(run(action.bmsCommunicationOnce(arg)), (Bytes{1, 2, 3, 4})) << "bytes 2 and 3 are not checked";
}

TEST_F(ConfigActions, RamWrite)
{
    ProtocolRamWrite action(transport);
    // Values are cut to their low eight bits: 264 is stored as 8 and -1 as 0xFF.
    EXPECT_EQ(run(action.bmsCommunicationOnce(std::vector<qint64>{0x0400, 3, 7, 256 + 8, -1})), true);
    EXPECT_EQ(lastPayload(), (Bytes{0x04, 0x00, 0x00, 0x03, 7, 8, 0xFF}));
    EXPECT_EQ(ramAt(0x0400, 3), (Bytes{7, 8, 0xFF}));

    sim.clearLog();
    using Args = std::vector<qint64>;
    // The count must equal the number of values that follow, so the first three entries are
    // refused. Extra elements are an error here, although a RAM read ignores them.
    for (const Args& refused : {Args{0, 2, 7}, Args{0, 2, 7, 8, 9}, Args{0, 1}, Args{65535, 2, 1, 2}, Args{0, 0}, Args{0, 129}}) {
        EXPECT_FALSE(run(action.bmsCommunicationOnce(refused)));
    }
    EXPECT_TRUE(sim.requests().empty());

    answer(0x12, {0x04, 0x01}, 0x13);
    EXPECT_FALSE(run(action.bmsCommunicationOnce(Args{0x0400, 1, 1}))) << "another start echoed";
    // Half an echoed address gives false here, where the boot-loader actions throw on a cut echo.
    answer(0x12, {0x04}, 0x13);
    EXPECT_FALSE(run(action.bmsCommunicationOnce(Args{0x0400, 1, 1}))) << "body of 4 bytes";
    answer(0x12, {0x04, 0x00}, 0x13);
    EXPECT_EQ(run(action.bmsCommunicationOnce(Args{0x0400, 1, 1})), true);
}

TEST_F(ConfigActions, CalibrationAndSaveCarryTheGuardWord)
{
    ProtocolCurrentCalibration calibration(transport);
    EXPECT_EQ(run(calibration.bmsCommunicationOnce(-1000)), true);
    // The current is a signed 32-bit number in two's complement, high byte first: -1000 is
    // 0xFFFFFC18.
    EXPECT_EQ(lastPayload(), (Bytes{0xFF, 0xFF, 0xFC, 0x18}));
    // The calibration is just pending at this point; the save command below makes it permanent,
    // together with the RAM contents.
    EXPECT_EQ(sim.state().calibration.pendingCurrentMa, -1000);

    // Changes RAM directly, so that a copy in savedRam afterwards can only come from the save
    // command.
    sim.state().ram[10] = 0xAB;
    ProtocolSaveCalibration save(transport);
    EXPECT_EQ(run(save.bmsCommunicationOnce()), true);
    EXPECT_EQ(lastPayload(), (Bytes{0, 0, 0, 0, kGuardA >> 8, kGuardA & 0xFF}));
    EXPECT_EQ(sim.state().calibration.savedCurrentMa, -1000);
    EXPECT_EQ(sim.state().savedRam[10], 0xAB);

    // A BMS built for another guard word ignores the command.
    sim.state().guardWordA = kGuardA + 1;
    EXPECT_EQ(run(save.bmsCommunicationOnce()), std::nullopt);
    ProtocolReset reset(transport);
    // Reset carries the same guard word, so this BMS ignores it too: there is no reply, and the
    // restart count stays at zero.
    EXPECT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::unacknowledged);
    EXPECT_EQ(sim.state().restartCount, 0u);
}

// Follows one simulator through a row of restarts. After each of them the clock must pass the
// silent time, otherwise the next request would go unanswered and hide what is being tested.
TEST_F(ConfigActions, ResetAndFactoryReset)
{
    sim.state().ram[7] = 0x42; // written but not saved
    ProtocolReset reset(transport);
    EXPECT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::acknowledged);
    EXPECT_EQ(lastPayload(), (Bytes{0, 0, 0, 0, kGuardA >> 8, kGuardA & 0xFF}));
    EXPECT_EQ(sim.state().restartCount, 1u);
    EXPECT_EQ(sim.state().ram[7], sim.state().savedRam[7]) << "unsaved RAM is lost on restart";
    // The BMS is silent while it restarts, then answers again.
    EXPECT_TRUE(sim.isSilent());
    // A request sent during the silence is lost: it is not acknowledged and causes no further
    // restart.
    EXPECT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::unacknowledged);
    vc.clock.advance(Millis(sim.state().restartSilenceMs));
    EXPECT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::acknowledged);
    vc.clock.advance(Millis(sim.state().restartSilenceMs));

    ProtocolFactoryReset factory(transport);
    // Inverts a saved byte so that it differs from the factory value. A BMS that merely reloaded
    // its saved RAM would then fail the comparison below.
    sim.state().savedRam[0] = static_cast<std::uint8_t>(~sim.state().factoryRam[0]);
    EXPECT_EQ(run(factory.bmsCommunicationOnce()), BmsRestartCommandResult::acknowledged);
    EXPECT_EQ(lastPayload(), (Bytes{0, 0}));
    EXPECT_EQ(sim.state().factoryResetCount, 1);
    EXPECT_EQ(sim.state().ram, sim.state().factoryRam);
    vc.clock.advance(Millis(sim.state().restartSilenceMs));

    sim.state().factoryResetReplyCode = 0x2E;
    EXPECT_EQ(run(factory.bmsCommunicationOnce()), BmsRestartCommandResult::acknowledged) << "0x2E also acknowledges";
    vc.clock.advance(Millis(sim.state().restartSilenceMs));

    // The BMS does restart here, just with a reply code that reset does not accept, hence the
    // clock step that follows.
    sim.faultsFor(0x72).wrongCode = 0x2E;
    EXPECT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::unacknowledged) << "but not a reset";
    vc.clock.advance(Millis(sim.state().restartSilenceMs));
    sim.clearFaults();

    sim.state().acknowledgeRestart = false;
    EXPECT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::unacknowledged);
    // Counts three acknowledged or wrongly answered resets, two factory resets and this silent
    // one. So unacknowledged does not mean that the BMS kept running.
    EXPECT_EQ(sim.state().restartCount, 6u) << "restarted without answering";
    vc.clock.advance(Millis(sim.state().restartSilenceMs));

    // The transport now refuses the frame. sendFailed tells the caller that the command did not go
    // out, whereas after unacknowledged the BMS may have restarted.
    transport.setAcceptsFrames(false);
    EXPECT_EQ(run(reset.bmsCommunicationOnce()), BmsRestartCommandResult::sendFailed);
    EXPECT_EQ(run(factory.bmsCommunicationOnce()), BmsRestartCommandResult::sendFailed);
}

// Reads by index from 0 until a record says that the log is over, the way a caller finds its
// length.
TEST_F(ConfigActions, LogReadToTheEndAndClear)
{
    ProtocolLogRead read(transport);
    EXPECT_FALSE(run(read.bmsCommunicationOnce()));
    EXPECT_TRUE(sim.requests().empty());

    const auto first = run(read.bmsCommunicationOnce(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(lastPayload(), (Bytes{0, 0}));
    EXPECT_FALSE(first->isOver);
    EXPECT_EQ(first->event, LogEvent::overVoltage);
    EXPECT_EQ(first->value, QStringLiteral("3650mV"));
    EXPECT_EQ(first->location, QStringLiteral("4"));
    EXPECT_EQ(first->time, QDateTime(QDate(2024, 3, 15), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(first->status, TransferStatus::error);

    const auto third = run(read.bmsCommunicationOnce(2));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->event, LogEvent::chargeLowTemperature);
    EXPECT_EQ(third->value, QStringLiteral("-3.0℃"));

    // The log has three records, 0 to 2. The first index past them is not an error but gives the
    // end record, so callers must look at isOver before using the other fields.
    const auto end = run(read.bmsCommunicationOnce(3));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->isOver);
    EXPECT_EQ(*end, BmsLog::endOfLog());

    // 65537 wraps to index 1 and reads the second record; it is not refused.
    EXPECT_TRUE(run(read.bmsCommunicationOnce(65536 + 1)));
    EXPECT_EQ(lastPayload(), (Bytes{0, 1})) << "index modulo 65536";

    ProtocolLogClear clear(transport);
    // Makes the simulator expect word A for clearing. The action sends word B, so the command is
    // ignored and the three records stay.
    sim.state().guardWordB = kGuardA;
    EXPECT_EQ(run(clear.bmsCommunicationOnce()), std::nullopt) << "word A does not clear the log";
    EXPECT_EQ(sim.state().log.size(), 3u);
    // Drops the override, after which word B is accepted again.
    sim.state().guardWordB.reset();
    EXPECT_EQ(run(clear.bmsCommunicationOnce()), true);
    EXPECT_EQ(lastPayload(), (Bytes{kGuardB >> 8, kGuardB & 0xFF}));
    EXPECT_TRUE(sim.state().log.empty());
    EXPECT_TRUE(run(read.bmsCommunicationOnce(0))->isOver);
}

TEST_F(ConfigActions, ShortLogRecordIsAnError)
{
    // Seven bytes are too few for a record; this must throw and not pass for the end of the log.
    sim.faultsFor(0x65).truncateDataTo = 7;
    ProtocolLogRead read(transport);
    EXPECT_THROW(run(read.bmsCommunicationOnce(0)), ShortReplyError);
}

TEST_F(ConfigActions, FeatureWord)
{
    ProtocolFeaturesRead read(transport);
    ProtocolFeaturesWrite write(transport);
    EXPECT_EQ(run(read.bmsCommunicationOnce()), 0x13u);
    // All 32 bits are usable. The argument is a wider type, so 4294967296, one past the top, can
    // be recognised and refused; cut to 32 bits it would turn into 0 and clear the features.
    EXPECT_TRUE(run(write.bmsCommunicationOnce(0xFFFFFFFFll)));
    EXPECT_EQ(lastPayload(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(run(read.bmsCommunicationOnce()), 0xFFFFFFFFu);

    sim.clearLog();
    EXPECT_FALSE(run(write.bmsCommunicationOnce(4294967296LL)));
    EXPECT_FALSE(run(write.bmsCommunicationOnce(-1)));
    EXPECT_FALSE(run(write.bmsCommunicationOnce()));
    EXPECT_TRUE(sim.requests().empty());

    // For a write, just the size of the reply payload decides: nothing or four bytes is success
    // whatever they hold, three bytes is a failure.
    answer(0xB0, {});
    EXPECT_TRUE(run(write.bmsCommunicationOnce(1))) << "an empty reply payload";
    answer(0xB0, {9, 9, 9, 9});
    EXPECT_TRUE(run(write.bmsCommunicationOnce(1))) << "the echo is not compared";
    answer(0xB0, {0, 0, 1});
    EXPECT_FALSE(run(write.bmsCommunicationOnce(1)));

    // A read needs exactly four bytes. Three, five or none give an empty result without an
    // exception.
    for (const Bytes& bad : {Bytes{0, 0, 1}, Bytes{0, 0, 0, 1, 0}, Bytes{}}) {
        answer(0xD2, bad);
        EXPECT_FALSE(run(read.bmsCommunicationOnce()));
    }
}

TEST_F(ConfigActions, GpsIotAndCustomFunctions)
{
    ProtocolGpsSatellites gps(transport);
    EXPECT_EQ(run(gps.bmsCommunicationOnce()), 9);
    // The satellite count is the first byte, but the reply must have at least 19 bytes for it to
    // be used; at 18 the result is empty.
    Bytes fix(19, 0);
    fix[0] = 12;
    answer(0xAE, fix);
    EXPECT_EQ(run(gps.bmsCommunicationOnce()), 12);
    fix.resize(18);
    answer(0xAE, fix);
    EXPECT_FALSE(run(gps.bmsCommunicationOnce()));

    ProtocolIotStatus status(transport);
    auto s = run(status.bmsCommunicationOnce());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rssi, 23);
    EXPECT_EQ(s->state, 1);
    // The state is optional: a reply without it still succeeds, and the field is left empty. An
    // entirely empty payload is refused.
    sim.state().iot.state.reset();
    s = run(status.bmsCommunicationOnce());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, std::nullopt);
    answer(0xAF, {});
    EXPECT_FALSE(run(status.bmsCommunicationOnce()));

    ProtocolCustomFunction custom(transport);
    // Function numbers run from 1 to 4 while the simulator's values are indexed from 0, hence i -
    // 1. Numbers 0 and 5 are refused before sending.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(run(custom.bmsCommunicationOnce(i)), sim.state().customFunctionValues[i - 1]);
        EXPECT_EQ(lastPayload(), Bytes{static_cast<std::uint8_t>(i)});
    }
    sim.clearLog();
    EXPECT_FALSE(run(custom.bmsCommunicationOnce(0)));
    EXPECT_FALSE(run(custom.bmsCommunicationOnce(5)));
    EXPECT_FALSE(run(custom.bmsCommunicationOnce()));
    EXPECT_TRUE(sim.requests().empty());
    answer(0xB1, {0, 0, 1});
    EXPECT_FALSE(run(custom.bmsCommunicationOnce(1)));
}

TEST_F(ConfigActions, IotIdentityLayouts)
{
    ProtocolIotIdentity action(transport);
    const IotIdentity expected{QStringLiteral("qv-pack"), QStringLiteral("QV0001234")};
    EXPECT_EQ(run(action.bmsCommunicationOnce()), expected) << "fixed 80-byte layout";
    sim.state().iot.packed = true;
    EXPECT_EQ(run(action.bmsCommunicationOnce()), expected) << "packed layout";
}

TEST_F(ConfigActions, IotIdentityDecoding)
{
    // Pads a text with zeros to the given width. A width one above the length gives a text with
    // just its terminating zero, as the packed layout needs; a width equal to the length gives no
    // zero at all.
    const auto field = [](const std::string& text, std::size_t width) {
        Bytes out(text.begin(), text.end());
        out.resize(width, 0);
        return out;
    };
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The packed layout is three texts, each closed by a zero: 5 + 4 + 2 = 11 bytes here.
    const Bytes packed = cat({field("prod", 5), field("dev", 4), field("x", 2)});
    // Fills the third field of the fixed layout, 16 + 16 + 48 = 80 bytes. It contains no zero, so
    // the cases also show that this part does not affect the result.
    Bytes garbage(48, 0x77);
    const IotIdentity id{QStringLiteral("prod"), QStringLiteral("dev")};

    struct Case {
        const char* name;
        Bytes payload;
        std::optional<IotIdentity> expected;
    };
    // At 80 bytes the texts sit at offsets 0 and 16 and need no zero. In the packed form the three
    // texts need their zeros, product and device must not be empty, and just zeros may follow; the
    // third text may be empty. Fixed widths with a 20-byte third field give 52 bytes and are
    // refused, because the padding after "prod" reads as an empty device. The limit of 128 counts
    // the text without its zero.
    const std::vector<Case> cases = {
        {"80 bytes, anything after byte 31", cat({field("prod", 16), field("dev", 16), garbage}), id},
        {"80 bytes, fields without zero used whole", cat({field("0123456789abcdef", 16), field("fedcba9876543210", 16), garbage}),
         IotIdentity{QStringLiteral("0123456789abcdef"), QStringLiteral("fedcba9876543210")}},
        {"80 bytes, product all zeros", cat({field("", 16), field("dev", 16), garbage}), std::nullopt},
        {"80 bytes, invalid UTF-8", cat({field("\xFF\xFE", 16), field("dev", 16), garbage}), std::nullopt},
        {"packed", packed, id},
        {"packed then a non-zero byte", cat({packed, Bytes{0x01}}), std::nullopt},
        {"packed then zeros", cat({packed, Bytes(5, 0)}), id},
        {"fixed widths, third field cut short of its width", cat({field("prod", 16), field("dev", 16), field("x", 20)}),
         std::nullopt},
        {"fixed widths, third field filling its width", cat({field("prod", 16), field("dev", 16), field(std::string(48, 'x'), 49)}),
         id},
        {"no terminating zero", Bytes{'p', 0, 'd', 0, 'x'}, std::nullopt},
        {"empty device id", Bytes{'p', 0, 0, 'x', 0}, std::nullopt},
        {"text over 128 bytes", cat({field(std::string(129, 'p'), 130), field("d", 2), field("x", 2)}), std::nullopt},
        {"text of 128 bytes", cat({field(std::string(128, 'p'), 129), field("d", 2), field("x", 2)}),
         IotIdentity{QString(128, QLatin1Char('p')), QStringLiteral("d")}},
        {"UTF-8 texts", cat({field("\xE4\xB8\xAD", 4), field("d", 2), field("", 1)}), IotIdentity{QStringLiteral("\u4E2D"), QStringLiteral("d")}},
    };
    ProtocolIotIdentity action(transport);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // decode() needs no transport, so the layouts are tested on bare bytes; the two calls
        // after the loop check that the action passes its payload through it.
        EXPECT_EQ(ProtocolIotIdentity::decode(c.payload), c.expected);
    }
    answer(0xAD, {});
    EXPECT_FALSE(run(action.bmsCommunicationOnce())) << "an empty payload";
    answer(0xAD, cat({field("prod", 16), field("dev", 16), garbage}));
    EXPECT_EQ(run(action.bmsCommunicationOnce()), id);
}

} // namespace
