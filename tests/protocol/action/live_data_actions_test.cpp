#include "model/bms_model/protocol/action/protocol_balance.h"
#include "model/bms_model/protocol/action/protocol_base_info.h"
#include "model/bms_model/protocol/action/protocol_cell_voltage.h"
#include "model/bms_model/protocol/action/protocol_serial.h"
#include "model/bms_model/protocol/action/protocol_temperature.h"
#include "model/bms_model/protocol/action/protocol_time.h"
#include "model/bms_model/protocol/action/protocol_version.h"
#include "model/bms_model/protocol/reply_format_error.h"
#include "model/bms_model/protocol/reply_reader.h"
#include "protocol/action/action_fixture.h"

namespace {

class LiveDataActions : public ActionFixture {};

template<typename Action, typename... Arg>
std::function<QCoro::Task<bool>(BaseCommunication&)> succeeds(Arg... arg)
{
    return [=](BaseCommunication& t) -> QCoro::Task<bool> {
        Action action(t);
        const auto result = co_await action.bmsCommunicationOnce(arg...);
        co_return result.has_value();
    };
}

TEST_F(LiveDataActions, FailureValuesOfTheContract)
{
    checkContract({
        {"base info", 0xA0, succeeds<ProtocolBaseInfo>()},
        {"cell voltage", 0xA1, succeeds<ProtocolCellVoltage>()},
        {"temperature", 0xA2, succeeds<ProtocolTemperature>()},
        {"time read", 0xA4, succeeds<ProtocolTime>()},
        {"time set", 0xA4, succeeds<ProtocolTime>(std::optional<QDateTime>(QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6))))},
        {"balance", 0xA5, succeeds<ProtocolBalance>()},
        {"serial read", 0xA6, succeeds<ProtocolSerial>()},
        {"serial write", 0xA6, succeeds<ProtocolSerial>(std::optional<QStringList>(QStringList{"QV", "12"}))},
        {"version", 0x6A, succeeds<ProtocolVersion>()},
    });
}

TEST_F(LiveDataActions, BaseInfoDecodesEveryField)
{
    ProtocolBaseInfo action(transport);
    const auto info = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(info);
    EXPECT_TRUE(lastPayload().empty());
    const SimBaseInfo& s = sim.state().baseInfo;
    EXPECT_EQ(info->voltageMv, s.voltageMv);
    EXPECT_EQ(info->currentMa, -1250);
    EXPECT_EQ(info->batteryStatus.statusWord, s.statusWord);
    EXPECT_EQ(info->batteryStatus.chargeMos, 1);
    EXPECT_EQ(info->socPercent, 76);
    EXPECT_EQ(info->remainingCapacityMah, 76000);
    EXPECT_EQ(info->fullChargeCapacityMah, 100000);
    EXPECT_EQ(info->designCapacityMah, 105000);
    EXPECT_NEAR(info->highestTemperatureC, 27.4, 1e-9);
    EXPECT_NEAR(info->lowestTemperatureC, 24.9, 1e-9);
    EXPECT_NEAR(info->mosTemperatureC, 31.0, 1e-9);
    EXPECT_EQ(info->cycleCount, 132);
    EXPECT_EQ(info->maxUnchargedTimeHours, 48);
    EXPECT_EQ(info->resistanceBPlusOhm, 5000);
    EXPECT_EQ(info->resistanceBMinusOhm, 5100);
    EXPECT_EQ(info->sohPercent, 97);
    EXPECT_EQ(info->totalDischargeEnergyWh, 681000);
    EXPECT_EQ(info->totalDischargeCapacityMah, 12800000);
    EXPECT_EQ(info->deepDischargeCount, 3);
    EXPECT_EQ(info->extremeHighTemperatureMinutes, 12);
    EXPECT_EQ(info->extremeLowTemperatureMinutes, 0);
    EXPECT_EQ(info->extremeHighChargeTemperatureMinutes, 4);
    EXPECT_EQ(info->extremeLowChargeTemperatureMinutes, 1);
    EXPECT_EQ(info->batteryResistanceMilliohm, 18);
    EXPECT_EQ(info->selfDischargeRateHundredthPercentPerDay, 5);
}

TEST_F(LiveDataActions, BaseInfoReadsOnlyCompleteBlocks)
{
    struct Case {
        std::size_t length;
        bool blockA, blockB, blockC;
    };
    for (const Case c : {Case{31, false, false, false}, Case{35, true, false, false}, Case{36, true, false, false},
                         Case{39, true, true, false}, Case{69, true, true, false}, Case{70, true, true, true},
                         Case{75, true, true, true}}) {
        SCOPED_TRACE(c.length);
        sim.state().baseInfo.replyLength = c.length;
        ProtocolBaseInfo action(transport);
        const auto info = run(action.bmsCommunicationOnce());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->cycleCount, c.blockA ? 132 : 0);
        EXPECT_EQ(info->maxUnchargedTimeHours, c.blockA ? 48 : 0);
        EXPECT_EQ(info->resistanceBPlusOhm, c.blockB ? 5000 : -1);
        EXPECT_EQ(info->resistanceBMinusOhm, c.blockB ? 5100 : -1);
        EXPECT_EQ(info->sohPercent, c.blockC ? 97 : -1);
        EXPECT_EQ(info->selfDischargeRateHundredthPercentPerDay, c.blockC ? 5 : -1);
        EXPECT_EQ(info->deepDischargeCount, c.blockC ? 3 : -1);
    }
}

TEST_F(LiveDataActions, BaseInfoSignedCurrentAndHighVoltage)
{
    Bytes payload = {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFC, 0x18};
    payload.resize(31, 0);
    payload[25] = 0x0A; // 2731: 0.0 degrees
    payload[26] = 0xAB;
    answer(0xA0, payload);
    ProtocolBaseInfo action(transport);
    const auto info = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->voltageMv, 2147483648LL);
    EXPECT_EQ(info->currentMa, -1000);
    EXPECT_EQ(info->highestTemperatureC, 0.0);
}

TEST_F(LiveDataActions, CellVoltages)
{
    ProtocolCellVoltage action(transport);
    const auto cells = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->size(), 16);
    EXPECT_EQ((*cells)[0], 3321);
    EXPECT_EQ((*cells)[15], 3321);
    EXPECT_EQ((*cells)[9], 3324);
    // An argument travels as the payload.
    ASSERT_TRUE(run(action.bmsCommunicationOnce(Bytes{0x01, 0x02})));
    EXPECT_EQ(lastPayload(), (Bytes{0x01, 0x02}));
}

TEST_F(LiveDataActions, CellVoltageCountMustMatchLength)
{
    ProtocolCellVoltage action(transport);
    answer(0xA1, {4, 0x0C, 0xE4, 0x0C, 0xE5, 0x0C, 0xE6, 0x0C, 0xE7, 0x00}); // 4 cells, one byte too many
    EXPECT_FALSE(run(action.bmsCommunicationOnce()));
    answer(0xA1, {4, 0x0C, 0xE4, 0x0C, 0xE5, 0x0C, 0xE6, 0x0C}); // one too few
    EXPECT_FALSE(run(action.bmsCommunicationOnce()));
    answer(0xA1, {});
    EXPECT_FALSE(run(action.bmsCommunicationOnce()));
    answer(0xA1, {0});
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QList<int>{});
}

TEST_F(LiveDataActions, Temperatures)
{
    sim.state().temperatures = {2731, 2981, 2631};
    ProtocolTemperature action(transport);
    const auto t = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 3);
    EXPECT_EQ((*t)[0], 0.0);
    EXPECT_NEAR((*t)[1], 25.0, 1e-9);
    EXPECT_NEAR((*t)[2], -10.0, 1e-9);
    // Extra bytes after the announced values are ignored.
    answer(0xA2, {1, 0x0A, 0xAB, 0x55});
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QList<double>{0.0});
}

TEST_F(LiveDataActions, BalanceFlags)
{
    ProtocolBalance action(transport);
    auto flags = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(flags);
    ASSERT_EQ(flags->size(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ((*flags)[i], (i == 2 || i == 9) ? 1 : 0) << i;

    answer(0xA5, {0xEE, 0, 0, 0, 0, 0, 0, 0, 0x01});
    flags = run(action.bmsCommunicationOnce());
    EXPECT_EQ(flags->count(1), 1);
    EXPECT_EQ((*flags)[0], 1);
    answer(0xA5, {0, 0x80, 0, 0, 0, 0, 0, 0, 0});
    flags = run(action.bmsCommunicationOnce());
    EXPECT_EQ((*flags)[63], 1);
    EXPECT_EQ(flags->count(1), 1);
}

TEST_F(LiveDataActions, ShortRepliesAreErrorsNotFailureValues)
{
    struct Case {
        const char* name;
        std::uint8_t code;
        std::size_t truncateTo;
        std::function<QCoro::Task<void>()> act;
    };
    const std::vector<Case> cases = {
        {"base info of 30 bytes", 0xA0, 30, [this]() -> QCoro::Task<void> { ProtocolBaseInfo a(transport); co_await a.bmsCommunicationOnce(); }},
        {"temperature without count", 0xA2, 0, [this]() -> QCoro::Task<void> { ProtocolTemperature a(transport); co_await a.bmsCommunicationOnce(); }},
        {"temperature short of its count", 0xA2, 6, [this]() -> QCoro::Task<void> { ProtocolTemperature a(transport); co_await a.bmsCommunicationOnce(); }},
        {"balance of 8 bytes", 0xA5, 8, [this]() -> QCoro::Task<void> { ProtocolBalance a(transport); co_await a.bmsCommunicationOnce(); }},
        {"version of 4 bytes", 0x6A, 4, [this]() -> QCoro::Task<void> { ProtocolVersion a(transport); co_await a.bmsCommunicationOnce(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        sim.faultsFor(c.code).truncateDataTo = c.truncateTo;
        EXPECT_THROW(run(c.act()), ShortReplyError);
    }
}

TEST_F(LiveDataActions, SerialNumberRead)
{
    ProtocolSerial action(transport);
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QStringLiteral("ZWB-1234"));
    // The prefix runs to the end when no zero byte ends it.
    answer(0xA6, {0, 0, 0, 12, 'Z', 'W', 'B'});
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QStringLiteral("ZWB-12"));
    answer(0xA6, {0, 0, 0, 12, 0xC3, 0xA9, 0}); // UTF-8 prefix
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QStringLiteral("\u00E9-12"));
    answer(0xA6, {0, 0, 12});
    EXPECT_FALSE(run(action.bmsCommunicationOnce()));
    answer(0xA6, {0, 0, 0, 12, 0xFF, 0x41});
    EXPECT_THROW(run(action.bmsCommunicationOnce()), ReplyFormatError);
}

TEST_F(LiveDataActions, SerialNumberWrite)
{
    ProtocolSerial action(transport);
    EXPECT_EQ(run(action.bmsCommunicationOnce(QStringList{"QV", "0042"})), QStringLiteral("QV-42"));
    Bytes expected = {0, 0, 0, 42, 'Q', 'V'};
    expected.resize(20, 0);
    EXPECT_EQ(lastPayload(), expected);
    EXPECT_EQ(sim.state().serialPrefix, "QV");
    EXPECT_EQ(sim.state().serialNumber, 42u);
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QStringLiteral("QV-42"));

    EXPECT_EQ(run(action.bmsCommunicationOnce(QStringList{"", "0x1F"})), QStringLiteral("-31"));
    EXPECT_EQ(run(action.bmsCommunicationOnce(QStringList{"A", "+4294967295"})), QStringLiteral("A-4294967295"));
    EXPECT_EQ(run(action.bmsCommunicationOnce(QStringList{QString(16, QLatin1Char('P')), "-0"})),
              QString(16, QLatin1Char('P')) + QStringLiteral("-0"));

    EXPECT_TRUE(run(action.setSerial(QStringLiteral("ZW"), 7)));
    EXPECT_EQ(sim.state().serialNumber, 7u);
    sim.faultsFor(0xA6).silent = true;
    EXPECT_FALSE(run(action.setSerial(QStringLiteral("ZW"), 8)));
}

TEST_F(LiveDataActions, SerialNumberRefusalsSendNothing)
{
    const std::vector<QStringList> refused = {
        {},
        {"QV"},
        {QString(17, QLatin1Char('P')), "1"},
        {QString(6, QChar(0x4E2D)), "1"}, // 18 bytes of UTF-8
        {"QV", "-1"},
        {"QV", "4294967296"},
        {"QV", "12a"},
        {"QV", ""},
        {"QV", "0x"},
        {"QV", " 12"},
        {"QV", "0X1F"},
    };
    ProtocolSerial action(transport);
    for (const QStringList& arg : refused) {
        SCOPED_TRACE(arg.join(QLatin1Char('|')).toStdString());
        EXPECT_FALSE(run(action.bmsCommunicationOnce(arg)));
    }
    EXPECT_FALSE(run(action.setSerial(QStringLiteral("QV"), -1)));
    EXPECT_FALSE(run(action.setSerial(QStringLiteral("QV"), 4294967296LL)));
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(LiveDataActions, Versions)
{
    ProtocolVersion action(transport);
    auto v = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->hardwareVersion, QStringLiteral("1.2"));
    EXPECT_EQ(v->firmwareVersion, QStringLiteral("3.5"));
    EXPECT_EQ(v->memoryMap, 3);
    EXPECT_FALSE(v->hasGps);
    EXPECT_TRUE(v->hasBatteryInfo);
    EXPECT_EQ(v->softwareName, QStringLiteral("ZW-BMS"));
    EXPECT_EQ(v->hardwareName, QStringLiteral("ZW16S"));

    answer(0x6A, fromHex(QStringLiteral("01 02 03 04 05 07 41 42 00 43 00 44")));
    v = run(action.bmsCommunicationOnce());
    EXPECT_EQ(v->hardwareVersion, QStringLiteral("1.2"));
    EXPECT_EQ(v->firmwareVersion, QStringLiteral("3.4"));
    EXPECT_EQ(v->memoryMap, 5);
    EXPECT_TRUE(v->hasGps && v->hasGprs && v->hasBatteryInfo);
    EXPECT_EQ(v->softwareName, QStringLiteral("AB"));
    EXPECT_EQ(v->hardwareName, QStringLiteral("CD"));

    answer(0x6A, fromHex(QStringLiteral("0A 0B 01 00 09 00 41 E9"))); // no zero: all hardware name
    v = run(action.bmsCommunicationOnce());
    EXPECT_EQ(v->hardwareVersion, QStringLiteral("10.11"));
    EXPECT_EQ(v->softwareName, QString());
    EXPECT_EQ(v->hardwareName, QStringLiteral("A\u00E9"));

    answer(0x6A, fromHex(QStringLiteral("01 00 02 00 07")));
    v = run(action.bmsCommunicationOnce());
    EXPECT_FALSE(v->hasGps || v->hasGprs || v->hasBatteryInfo);
    EXPECT_TRUE(v->softwareName.isEmpty() && v->hardwareName.isEmpty());
}

TEST_F(LiveDataActions, TimeReadAndSet)
{
    ProtocolTime action(transport);
    // The BMS's time when the read starts (the exchange itself takes virtual time).
    const QDateTime atRead = sim.state().bmsTime(vc.clock.steadyMs());
    EXPECT_EQ(run(action.bmsCommunicationOnce()), atRead);
    EXPECT_TRUE(lastPayload().empty());

    const QDateTime wanted(QDate(2031, 12, 24), QTime(23, 59, 58));
    EXPECT_EQ(run(action.bmsCommunicationOnce(wanted)), wanted);
    EXPECT_EQ(lastPayload(), (Bytes{31, 12, 24, 23, 59, 58}));
    // The simulated clock runs on from the set time.
    vc.clock.advance(Millis(5000));
    const auto later = run(action.bmsCommunicationOnce());
    ASSERT_TRUE(later);
    EXPECT_GE(wanted.secsTo(*later), 5);

    // A UTC argument is sent in local time.
    const QDateTime utc = QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC);
    ASSERT_TRUE(run(action.bmsCommunicationOnce(utc)));
    EXPECT_EQ(ProtocolTime::decode(lastPayload()), utc.toLocalTime());
}

TEST_F(LiveDataActions, TimeRefusalsAndInvalidReplies)
{
    ProtocolTime action(transport);
    EXPECT_FALSE(run(action.bmsCommunicationOnce(QDateTime(QDate(1999, 12, 31), QTime(23, 0)))));
    EXPECT_FALSE(run(action.bmsCommunicationOnce(QDateTime(QDate(2256, 1, 1), QTime(0, 0)))));
    EXPECT_FALSE(run(action.bmsCommunicationOnce(QDateTime())));
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(run(action.bmsCommunicationOnce(QDateTime(QDate(2255, 12, 31), QTime(12, 0)))));
    EXPECT_EQ(lastPayload()[0], 255);

    for (const char* reply : {"19 0D 01 00 00 00", "19 04 1F 00 00 00", "19 01 01 18 00 00", "19 01 01 00 3C 00",
                              "19 02 1D 00 00 00", "19 01 01 00 00", "19 01 01 00 00 00 00"}) {
        SCOPED_TRACE(reply);
        answer(0xA4, fromHex(QString::fromLatin1(reply)));
        EXPECT_FALSE(run(action.bmsCommunicationOnce()));
    }
    answer(0xA4, fromHex(QStringLiteral("18 02 1D 17 3B 3B"))); // 29 Feb 2024 exists
    EXPECT_EQ(run(action.bmsCommunicationOnce()), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)));
}

} // namespace
