/*
 * Checks how polled battery data becomes one flat JSON object and how callers wait for the next
 * poll result. The fixture brings a simulated device, a connection, a session and a virtual clock;
 * a wait started on them stays pending until the clock moves far enough or something ends it. The
 * conversion is tested with a real poll result and with hand-built data whose status bits and
 * cells are chosen. The waiting tests share that one connection and session, so the order of their
 * steps matters.
 */
#include <gtest/gtest.h>

#include "model/bms_script/pack_snapshot.h"
#include "model/bms_script/pack_device_fixture.h"

namespace {
class PackSnapshotTest : public PackDeviceFixture {
protected:
    // Starts a wait tied to the fixture's current connection and session. As QCoro tasks start
    // when called, the time limit counts from the call.
    QCoro::Task<DynamicData> next(Millis timeout = Millis(15000))
    {
        return readNextPackSnapshot(identityCheck(), menu, session, bms, timeout);
    }
};

// Builds data without a device or a poll. Everything except the status word and the cells keeps
// its default, so the table below controls what it compares.
DynamicData withStatus(std::uint32_t word, QList<int> cells)
{
    DynamicData data;
    data.baseInfo.batteryStatus = BmsState(word);
    data.setCellVoltage(std::move(cells));
    return data;
}
} // namespace

TEST_F(PackSnapshotTest, ThePollResultBecomesTheFlatSnapshotObject)
{
    const auto answer = start(next());
    ASSERT_TRUE(finish(*answer));
    const DynamicData data = *answer->outcome.value;
    // A fixed build time makes the timestamp exact to the millisecond and keeps it apart from
    // bmsTime, which comes from the device.
    const QDateTime built = QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089Z"), Qt::ISODateWithMs);

    const Json snapshot = packSnapshotToJson(data, QStringLiteral("ttyUSB0"), QStringLiteral("COM"), built, 42);
    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot.items())
        keys.push_back(key);
    // The expected order is not alphabetical, so this also requires a Json type that keeps keys in
    // the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "serial", "timestamp", "bmsTime", "interface", "deviceId", "receivedFrameCount", "voltageV",
                        "currentA", "socPercent", "sohPercent", "remainingCapacityAh", "fullChargeCapacityAh",
                        "designCapacityAh", "cellVoltagesMv", "cellMinMv", "cellMaxMv", "cellDeltaMv", "temperaturesC",
                        "mosTemperatureC", "cycleCount", "batteryStatusHex", "status", "activeFaults", "version"}));
    EXPECT_EQ(snapshot["serial"], "ZWB-1234");
    EXPECT_EQ(snapshot["timestamp"], "2026-03-04T05:06:07.089Z");
    // Converting again without a connection and with a frame count of 0 must give the same
    // bmsTime, as it depends on the data alone.
    EXPECT_EQ(snapshot["bmsTime"], packSnapshotToJson(data, {}, {}, built, 0)["bmsTime"]);
    EXPECT_TRUE(QString::fromStdString(snapshot["bmsTime"].get<std::string>()).endsWith('Z'));
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(snapshot["bmsTime"].get<std::string>()), Qt::ISODateWithMs),
              data.bmsTime->toUTC());
    EXPECT_EQ(snapshot["interface"], "COM");
    EXPECT_EQ(snapshot["deviceId"], "ttyUSB0");
    EXPECT_EQ(snapshot["receivedFrameCount"], 42);
    EXPECT_EQ(snapshot["voltageV"], 53.12);
    EXPECT_EQ(snapshot["currentA"], -1.25);
    EXPECT_EQ(snapshot["socPercent"], 76);
    EXPECT_EQ(snapshot["sohPercent"], 97);
    EXPECT_EQ(snapshot["remainingCapacityAh"], 76.0);
    EXPECT_EQ(snapshot["fullChargeCapacityAh"], 100.0);
    EXPECT_EQ(snapshot["designCapacityAh"], 105.0);
    ASSERT_EQ(snapshot["cellVoltagesMv"].size(), std::size_t(data.cellVoltage().size()));
    EXPECT_EQ(snapshot["cellMinMv"], data.cellVoltageMin());
    EXPECT_EQ(snapshot["cellDeltaMv"], data.cellVoltageMax() - data.cellVoltageMin());
    EXPECT_EQ(snapshot["temperaturesC"].size(), std::size_t(data.temperature().size()));
    EXPECT_NEAR(snapshot["mosTemperatureC"].get<double>(), 31.0, 0.05);
    EXPECT_EQ(snapshot["cycleCount"], 132);
    // 0x3000000 is bits 24 and 25. They show up as switch states in status, and activeFaults below
    // stays empty.
    EXPECT_EQ(snapshot["batteryStatusHex"], "0x3000000");
    EXPECT_EQ(snapshot["status"].size(), 25u);
    EXPECT_EQ(snapshot["status"]["chargeMos"], true);
    EXPECT_EQ(snapshot["activeFaults"], Json::array()) << "switch states are no faults";
    EXPECT_EQ(snapshot["version"], (Json{{"hardware", "1.2"}, {"software", "3.5"}, {"boardType", 3}}));
}

TEST(PackSnapshotJson, StatusWordCellsAndMissingConnection)
{
    struct Case {
        const char* name;
        std::uint32_t word;
        QList<int> cells;
        const char* hex;
        Json faults;
        Json cellMin, cellMax, cellDelta;
    };
    // Missing cells give null and not 0, so no reading cannot pass for a real voltage; a single
    // cell gives a delta of 0, and 3300, 3350, 3310 give 3350 - 3300 = 50. Bits 7, 23 and 30 add
    // up to 0x80 + 0x800000 + 0x40000000 = 0x40800080: they stay visible in the hex text but name
    // no fault.
    const Case cases[] = {
        {"no flag, no cells", 0, {}, "0x0", Json::array(), nullptr, nullptr, nullptr},
        {"over-voltage", 1u << 0, {3300, 3350, 3310}, "0x1", {"overVoltage"}, 3300, 3350, 50},
        {"discharge switch only", 1u << 24, {3300}, "0x1000000", Json::array(), 3300, 3300, 0},
        {"reserved and signal bits", (1u << 7) | (1u << 23) | (1u << 30), {}, "0x40800080", Json::array(), nullptr,
         nullptr, nullptr},
        {"faults in entry order", (1u << 22) | (1u << 5) | (1u << 18), {}, "0x440020",
         {"shortCircuit", "e2promError", "prechargeMosDamage"}, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both connection fields are passed as nullopt, which must appear as JSON null under their
        // keys instead of dropping them.
        const Json snapshot = packSnapshotToJson(withStatus(c.word, c.cells), std::nullopt, std::nullopt,
                                                 QDateTime::currentDateTimeUtc(), 0);
        EXPECT_EQ(snapshot["batteryStatusHex"], c.hex);
        EXPECT_EQ(snapshot["activeFaults"], c.faults);
        EXPECT_EQ(snapshot["cellMinMv"], c.cellMin);
        EXPECT_EQ(snapshot["cellMaxMv"], c.cellMax);
        EXPECT_EQ(snapshot["cellDeltaMv"], c.cellDelta);
        // The count stays at 25 even for a word of 0, so cleared flags are listed as well.
        EXPECT_EQ(snapshot["status"].size(), 25u);
        EXPECT_FALSE(snapshot["status"].contains("reserved"));
        EXPECT_FALSE(snapshot["status"].contains("dischargingSignal"));
        EXPECT_EQ(snapshot["status"]["overVoltage"], (c.word & 1u) != 0);
        EXPECT_EQ(snapshot["status"]["dischargeMos"], (c.word & (1u << 24)) != 0);
        EXPECT_EQ(snapshot["interface"], nullptr);
        EXPECT_EQ(snapshot["deviceId"], nullptr);
        if (c.cells.isEmpty())
            EXPECT_EQ(snapshot["cellVoltagesMv"], Json::array());
    }
}

TEST_F(PackSnapshotTest, WaitsForTheNextPollAndAnswersEveryWaiterWithIt)
{
    // The fixture has already polled once, so a cached result exists. Its time is the mark that
    // the answer has to exceed.
    const QDateTime cached = bms.latestDynamicData()->time;
    const auto first = start(next());
    // Two waits are open at the same time, and a single poll must serve both with equal data.
    const auto second = start(next());
    EXPECT_FALSE(first->done()) << "the poll result the model holds already is never the answer";
    ASSERT_TRUE(finish(*first));
    ASSERT_TRUE(finish(*second));
    ASSERT_TRUE(first->outcome.value) << failureOf(*first);
    EXPECT_GT(first->outcome.value->time, cached);
    EXPECT_EQ(*first->outcome.value, *second->outcome.value);
    EXPECT_EQ(*first->outcome.value, *bms.latestDynamicData());
}

TEST_F(PackSnapshotTest, AChangeOfTheConnectionOrTheSessionOrTheTimeLimitEndsTheWait)
{
    // With the device silent, a wait can end only through the causes tested below.
    sim.faults().silent = true; // no poll result arrives any more

    const auto disconnected = start(next());
    run(menu.connectDeviceClicked(QString())); // the user disconnects
    // 50 ms is far below the 15 s limit of the wait, so the disconnect itself must have ended it.
    ASSERT_TRUE(finish(*disconnected, Millis(50)));
    EXPECT_EQ(failureOf(*disconnected), "NOT_CONNECTED: Connect a BMS before reading data.");

    // Connects again first, since the next wait would otherwise fail with NOT_CONNECTED instead of
    // running into its limit.
    selectAndConnect(MenuViewModel::kCom, QStringLiteral("ttyUSB0"));
    const auto timedOut = start(next(Millis(500)));
    // The wait is still open after 499 ms, and the 1 ms that follows brings it to exactly 500.
    EXPECT_FALSE(vc.clock.advanceUntil([&] { return timedOut->done(); }, Millis(499)));
    ASSERT_TRUE(finish(*timedOut, Millis(1)));
    EXPECT_EQ(failureOf(*timedOut), "TIMEOUT: Host request timed out.");

    const auto ended = start(next());
    // This case comes last because a cancelled session cannot be made active again, and the
    // remaining check relies on it being ended.
    session.cancel();
    ASSERT_TRUE(finish(*ended, Millis(50)));
    EXPECT_EQ(failureOf(*ended), "SESSION_EXPIRED: Pack session has ended.");
    EXPECT_EQ(failureOf(next()), "SESSION_EXPIRED: Pack session has ended.") << "an ended session waits no more";
}
