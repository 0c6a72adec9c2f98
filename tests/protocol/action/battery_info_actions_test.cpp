/*
 * Drives the battery text actions and the pack-info action against a simulated BMS and checks both
 * directions of the exchange. A table pairs a text action with its command code, field width and
 * simulator field, so the same loop body serves six actions. A test builds an action on the
 * fixture's transport, runs its coroutine to the end, then compares the result, the payload last
 * sent and the simulator's state. Where particular reply bytes matter, answer() supplies them
 * before the call.
 */
#include "model/bms_model/protocol/action/protocol_battery_bms_model.h"
#include "model/bms_model/protocol/action/protocol_battery_manufacturer.h"
#include "model/bms_model/protocol/action/protocol_battery_model.h"
#include "model/bms_model/protocol/action/protocol_battery_pack_info.h"
#include "model/bms_model/protocol/action/protocol_battery_production_lot_number.h"
#include "model/bms_model/protocol/action/protocol_battery_production_time.h"
#include "model/bms_model/protocol/action/protocol_battery_serial.h"
#include "model/bms_model/protocol/reply_reader.h"
#include "protocol/action/action_fixture.h"

namespace {

class BatteryInfoActions : public ActionFixture {
protected:
    // One row per text command. The loops read everything that differs between the six actions
    // from here, so a new text command needs a new row and no new test.
    struct TextCase {
        const char* name;
        std::uint8_t code;
        std::size_t fieldSize;
        // A pointer to member, so that a row can name its field before a simulator state is at
        // hand; the tests apply it to sim.state().batteryTexts and see the current value after a
        // write.
        std::string SimBatteryTexts::*field;
        // A factory and not an action, because an action is bound to a transport that is known
        // only when the test runs.
        std::function<std::unique_ptr<ProtocolBatteryText>(BaseCommunication&)> make;
    };
    // Gives the factory for one concrete action. The lambda makes a unique_ptr to A, and
    // std::function converts it to the base pointer, so all rows share one type.
    template<typename A>
    static std::function<std::unique_ptr<ProtocolBatteryText>(BaseCommunication&)> maker()
    {
        return [](BaseCommunication& t) { return std::make_unique<A>(t); };
    }
    const std::vector<TextCase> texts = {
        {"manufacturer", 0xA9, 24, &SimBatteryTexts::manufacturer, maker<ProtocolBatteryManufacturer>()},
        {"battery model", 0xAA, 24, &SimBatteryTexts::batteryModel, maker<ProtocolBatteryModel>()},
        {"production time", 0xAB, 8, &SimBatteryTexts::productionTime, maker<ProtocolBatteryProductionTime>()},
        {"BMS model", 0xAC, 24, &SimBatteryTexts::bmsModel, maker<ProtocolBatteryBmsModel>()},
        {"battery serial", 0xB3, 24, &SimBatteryTexts::batterySerial, maker<ProtocolBatterySerial>()},
        {"lot number", 0xB4, 24, &SimBatteryTexts::productionLotNumber, maker<ProtocolBatteryProductionLotNumber>()},
    };
};

// Reduces every call to a bool that is true only for the expected result, the form checkContract
// takes for actions with different result types.
TEST_F(BatteryInfoActions, FailureValuesOfTheContract)
{
    std::vector<ContractCase> cases;
    for (const TextCase& t : texts) {
        // make is copied into the closure because t is gone once the loop ends. The coroutine
        // reads it through the closure, so the closure must outlive the task.
        cases.push_back({std::string(t.name) + " read", t.code, [make = t.make](BaseCommunication& c) -> QCoro::Task<bool> {
                             auto action = make(c);
                             const auto r = co_await action->bmsCommunicationOnce();
                             co_return r.has_value();
                         }});
        cases.push_back({std::string(t.name) + " write", t.code, [make = t.make](BaseCommunication& c) -> QCoro::Task<bool> {
                             auto action = make(c);
                             const auto r = co_await action->bmsCommunicationOnce(QStringLiteral("X1"));
                             // A successful write hands back the text that was written; a result
                             // without a value compares unequal and so counts as a failure.
                             co_return r == QStringLiteral("X1");
                         }});
    }
    // Pack info stands outside the table: its result is a structure, not a text, and it has no
    // write case here.
    cases.push_back({"pack info", 0xB2, [](BaseCommunication& c) -> QCoro::Task<bool> {
                         ProtocolBatteryPackInfo action(c);
                         const auto r = co_await action.bmsCommunicationOnce();
                         co_return r.has_value();
                     }});
    checkContract(cases);
}

TEST_F(BatteryInfoActions, TextsReadAndWriteTheirFields)
{
    for (const TextCase& t : texts) {
        SCOPED_TRACE(t.name);
        auto action = t.make(transport);
        EXPECT_EQ(action->fieldSize(), t.fieldSize);
        EXPECT_EQ(action->commandCode(), t.code);
        EXPECT_EQ(run(action->bmsCommunicationOnce()), QString::fromStdString(sim.state().batteryTexts.*t.field));
        // A read is told from a write by its payload: both use the same command code, and the read
        // sends no bytes.
        EXPECT_TRUE(lastPayload().empty());

        // Exactly fieldSize characters: sent without a terminating zero.
        const QString full(qsizetype(t.fieldSize), QLatin1Char('Z'));
        EXPECT_EQ(run(action->bmsCommunicationOnce(full)), full);
        EXPECT_EQ(lastPayload(), Bytes(t.fieldSize, 'Z'));
        // With no zero in the field the reader must take its full width as the text, so the same
        // 24 or 8 characters come back.
        EXPECT_EQ(run(action->bmsCommunicationOnce()), full);

        const QString shortText = QStringLiteral("ab");
        EXPECT_EQ(run(action->bmsCommunicationOnce(shortText)), shortText);
        // Short texts are filled up with zeros to the field width: "ab" goes out as two letters
        // and 22 zeros in a 24-byte field, or six zeros in the 8-byte production time.
        Bytes padded = {'a', 'b'};
        padded.resize(t.fieldSize, 0);
        EXPECT_EQ(lastPayload(), padded);
        EXPECT_EQ(sim.state().batteryTexts.*t.field, "ab");

        // Empties the request log, so that the check below sees just the two refused writes: one
        // character too many (25 or 9), and a character outside ASCII.
        sim.clearLog();
        EXPECT_FALSE(run(action->bmsCommunicationOnce(full + QLatin1Char('Z'))));
        EXPECT_FALSE(run(action->bmsCommunicationOnce(QStringLiteral("caf\u00E9"))));
        EXPECT_TRUE(sim.requests().empty()) << "refused texts send nothing";
    }
}

TEST_F(BatteryInfoActions, TextReadCutsAtZeroAndRefusesBadFields)
{
    ProtocolBatteryManufacturer action(transport);
    // The 0x43 after the zero would show up as a "C" if the reader went on past the end of the
    // text.
    Bytes field = {0x41, 0x42, 0x00, 0x43};
    field.resize(24, 0);
    answer(0xA9, field);
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QStringLiteral("AB"));

    field.push_back(0x99); // bytes after the field are ignored
    answer(0xA9, field);
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QStringLiteral("AB"));

    // 0xC3 0xA9 is a valid UTF-8 pair, yet the read has no value: the field is taken as ASCII and
    // is not decoded as UTF-8.
    Bytes high = {0x41, 0xC3, 0xA9};
    high.resize(24, 0);
    answer(0xA9, high);
    EXPECT_FALSE(run(action.bmsCommunicationOnce())) << "a byte above 127";

    // One byte less than the 24 of the field gives an empty result, whereas a short pack-info
    // reply throws.
    answer(0xA9, Bytes(23, 0x41));
    EXPECT_FALSE(run(action.bmsCommunicationOnce())) << "shorter than the field";

    // A write succeeds on any reply with the code, whatever it carries.
    answer(0xA9, {});
    EXPECT_EQ(run(action.bmsCommunicationOnce(QStringLiteral("Q"))), QStringLiteral("Q"));
}

TEST_F(BatteryInfoActions, PackInfoFromTheSimulator)
{
    ProtocolBatteryPackInfo action(transport);
    const auto p = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(p);
    // The numbers arrive as binary values and are returned as text, with the unit joined on for
    // voltages and currents.
    EXPECT_EQ(p->designVoltage, QStringLiteral("51200mV"));
    EXPECT_EQ(p->designMaxVoltage, QStringLiteral("58400mV"));
    EXPECT_EQ(p->designMinVoltage, QStringLiteral("40000mV"));
    EXPECT_EQ(p->designDischargeCurrent, QStringLiteral("100000mA"));
    EXPECT_EQ(p->designChargeCurrent, QStringLiteral("50000mA"));
    EXPECT_EQ(p->cellModel, QStringLiteral("LFP-3.2V-100Ah"));
    EXPECT_EQ(p->cellSeriesCount, QStringLiteral("16"));
    EXPECT_EQ(p->cellParallelCount, QStringLiteral("1"));
    EXPECT_EQ(p->estimatedCycleCount, QStringLiteral("6000"));
    EXPECT_EQ(p->cellExpectedLifespan, QStringLiteral("10"));
    EXPECT_EQ(p->firstUseDate, QStringLiteral("20240401"));
}

TEST_F(BatteryInfoActions, PackInfoPositionsFollowTheCellModel)
{
    ProtocolBatteryPackInfo action(transport);
    // n = 6, cell model "LFP" and its zero: the series count is at offset 15.
    answer(0xB2, fromHex(QStringLiteral("14 00 00 01 00 02 00 03 00 04 06 4C 46 50 00 10 02 17 70 0A 32 30 32 34 00")));
    auto p = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(p);
    // The voltage words count in steps of 10 mV: 14 00 is 5120, hence 51200mV. Currents do the
    // same in 10 mA, so the fifth word, 00 04, gives 40mA.
    EXPECT_EQ(p->designVoltage, QStringLiteral("51200mV"));
    EXPECT_EQ(p->designChargeCurrent, QStringLiteral("40mA"));
    EXPECT_EQ(p->cellModel, QStringLiteral("LFP"));
    // Offset 15 is 11 plus three letters plus the zero, not 11 + 6. From there 10 is 16 cells in
    // series, 02 the parallel count, 17 70 is 6000 cycles and 0A is 10.
    EXPECT_EQ(p->cellSeriesCount, QStringLiteral("16"));
    EXPECT_EQ(p->cellParallelCount, QStringLiteral("2"));
    EXPECT_EQ(p->estimatedCycleCount, QStringLiteral("6000"));
    EXPECT_EQ(p->cellExpectedLifespan, QStringLiteral("10"));
    EXPECT_EQ(p->firstUseDate, QStringLiteral("2024"));

    // A cell model filling its field has no zero: p = 11 + n; a full 8-byte date neither.
    answer(0xB2, fromHex(QStringLiteral("00 00 00 00 00 00 00 00 00 00 02 41 42 08 01 00 64 05 31 32 33 34 35 36 37 38 39")));
    p = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->designVoltage, QStringLiteral("0mV"));
    EXPECT_EQ(p->cellModel, QStringLiteral("AB"));
    // Here n = 2 and "AB" fills the field, so the series count is at offset 13. The date takes
    // eight bytes from offset 18, and the last byte, 39, is left over and ignored.
    EXPECT_EQ(p->cellSeriesCount, QStringLiteral("8"));
    EXPECT_EQ(p->estimatedCycleCount, QStringLiteral("100"));
    EXPECT_EQ(p->firstUseDate, QStringLiteral("12345678"));
}

TEST_F(BatteryInfoActions, PackInfoShortRepliesAreErrors)
{
    // Each reply stops in a later part of the layout than the one before. In the last two, n = 1
    // and "L" has no zero, so the numbers start at offset 12 and the date would start at 17.
    const char* const replies[] = {
        "14 00 00 01 00 02 00 03 00 04",                      // ends before n
        "14 00 00 01 00 02 00 03 00 04 06 4C 46",             // inside the cell model
        "14 00 00 01 00 02 00 03 00 04 06 4C 46 50 00 10 02", // inside the four numbers
        "14 00 00 01 00 02 00 03 00 04 01 4C 10 02 17 70 0A", // no first-use date
        "14 00 00 01 00 02 00 03 00 04 01 4C 10 02 17 70 0A 32 30", // date ends before zero or 8 bytes
    };
    ProtocolBatteryPackInfo action(transport);
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        answer(0xB2, fromHex(QString::fromLatin1(reply)));
        // The error leaves the coroutine as an exception and comes out of run(); a caller that
        // tests just for an empty result would miss it.
        EXPECT_THROW(run(action.bmsCommunicationOnce()), ShortReplyError);
    }
}

} // namespace
