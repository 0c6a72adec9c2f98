/*
 * Runs production requests such as a configuration download or a factory reset against a simulated
 * BMS, and compares both the JSON answer and the simulator's own state. A test either drives a
 * request to its end through value() or failureOf(), or keeps it pending with start() and acts
 * while it is in flight; time passes only when the test advances the clock. Simulator faults stay
 * in force until they are cleared or changed, so the steps inside a test depend on their order.
 * The last test goes through runPackProductionRequest, where the end of the session and a
 * withdrawn consent also stop the work.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_script/pack_device_fixture.h"
#include "model/bms_script/pack_device_operations.h"
#include "model/bms_script/pack_production_request.h"

namespace {
class PackDeviceOperationsTest : public PackDeviceFixture {
protected:
    PackDeviceOperationsTest() : map(ConfigLimitFileModel::loadNow(3)) {}

    QCoro::Task<Json> request(const char* method, Json params = Json::object())
    {
        // identityCheck() records the device session and device id at this call, so the BMS must
        // already be connected, and a later reconnect counts as a changed connection.
        return operations.request(QString::fromLatin1(method), std::move(params), session, identityCheck());
    }
    Json value(const char* method, Json params = Json::object())
    {
        // Fails the test if the request errors or never ends; the caller then gets a null Json in
        // place of a value.
        auto pending = start(request(method, std::move(params)));
        EXPECT_TRUE(finish(*pending));
        EXPECT_EQ(failureOf(*pending), "");
        return pending->outcome.value.value_or(Json());
    }
    bool logged(const char* operation) const
    {
        // Searches the whole telemetry list, which these tests never empty, so a check that a name
        // is absent has to come before the operation that records it.
        return std::count(telemetry.operations.begin(), telemetry.operations.end(), QString::fromLatin1(operation)) != 0;
    }
    // The board's configuration as the BMS holds it now.
    Json configuration() const
    {
        // Reads the simulator's live RAM directly, without a BMS request, so it adds nothing to
        // the request log. Saved RAM is a separate copy.
        Json bytes = Json::array();
        for (int i = 0; i < map.configByteCount; ++i)
            bytes.push_back(int(sim.state().ram[std::size_t(map.startAddress + i)]));
        return bytes;
    }

    BmsConfig map;
    PackDeviceOperations operations{bms, permissions, ConfigLimitFileModel::instance()};
};

const std::string kBusy = "BUSY: A production operation is in progress.";
} // namespace

TEST_F(PackDeviceOperationsTest, ProductionOperationsRunAsPackTasksOnTheBms)
{
    const Json time = value("bms.calibrateTime");
    const QDateTime set = QDateTime::fromString(QString::fromStdString(time["time"].get<std::string>()), Qt::ISODateWithMs);
    const QDateTime requested =
        QDateTime::fromString(QString::fromStdString(time["requestedTime"].get<std::string>()), Qt::ISODateWithMs);
    // A time string without a UTC suffix would parse as local time and fail here.
    EXPECT_EQ(requested.timeSpec(), Qt::UTC);
    // secsTo is signed, so abs allows 20 seconds of difference in either direction.
    EXPECT_LE(std::abs(set.secsTo(requested)), 20);

    const Json read = value("bms.readConfiguration");
    EXPECT_EQ(read, (Json{{"boardType", 3}, {"data", configuration()}}));

    Json changed = configuration();
    // Adding one modulo 256 gives a byte that differs from the old one and stays in range, for
    // example 7 becomes 8 and 255 becomes 0.
    changed[0] = (changed[0].get<int>() + 1) % 256;
    const Json downloaded = value("bms.downloadConfiguration", {{"boardType", 3}, {"data", changed}});
    EXPECT_EQ(downloaded, (Json{{"boardType", 3}, {"byteCount", map.configByteCount}, {"verified", true}}));
    EXPECT_EQ(int(sim.state().savedRam[std::size_t(map.startAddress)]), changed[0].get<int>()) << "saved in the BMS";

    EXPECT_EQ(value("bms.factoryReset"), (Json{{"success", true}}));
    EXPECT_EQ(sim.state().factoryResetCount, 1);

    for (const char* name : {"pack.timeCalibration", "pack.readConfiguration", "pack.downloadConfiguration",
                             "pack.factoryReset"})
        EXPECT_TRUE(logged(name)) << name;
    EXPECT_FALSE(operations.productionBusy());
}

TEST_F(PackDeviceOperationsTest, RefusalsComeBeforeAnythingIsWritten)
{
    struct Case {
        const char* method;
        Json params;
        // The complete set of features for the case; grant() replaces what the case before it had.
        QStringList features;
        std::string failure;
    };
    const QStringList config = {"config.read", "config.write"};
    const std::string bytes = "INVALID_CONFIGURATION: Expected configuration bytes.";
    // The rows also pin the order of the checks. With the same features, a factory reset without
    // parameters is denied for its permission, but one with timeoutMs 0 reports the bad argument,
    // so the time limit is checked first. Bounds are probed just outside the range: 256 for a
    // byte, and 4294967296, one above the largest 32-bit value, for features. One unsupported
    // field ID rejects the whole list. An empty list is written as Json::array() because bare
    // braces would give null.
    const Case cases[] = {
        {"bms.downloadConfiguration", {{"boardType", 3}, {"data", {1, 256}}}, config, bytes},
        {"bms.downloadConfiguration", {{"boardType", 3}, {"data", Json::array()}}, config, bytes},
        {"bms.downloadConfiguration", {{"boardType", 3}, {"data", {1, "2"}}}, config, bytes},
        {"bms.downloadConfiguration", {{"data", {1}}}, config,
         "INVALID_ARGUMENT: boardType must be an integer from 1 to 65535."},
        {"bms.downloadConfiguration", {{"boardType", 4}, {"data", {1}}}, config,
         "CONFIG_NOT_READY: Configuration does not match the connected board."},
        {"bms.downloadConfiguration", {{"boardType", 3}, {"data", {1, 2, 3}}}, config,
         "INVALID_CONFIGURATION: Configuration length does not match the board map."},
        {"bms.downloadConfiguration", {{"boardType", 3}, {"data", {1}}}, {"config.read"},
         "PERMISSION_DENIED: config.write permission is required."},
        {"bms.readConfiguration", Json::object(), {"config.write"},
         "PERMISSION_DENIED: config.read permission is required."},
        {"bms.factoryReset", Json::object(), config, "PERMISSION_DENIED: control.factory_reset permission is required."},
        {"bms.calibrateTime", Json::object(), config,
         "PERMISSION_DENIED: control.time_calibration permission is required."},
        {"bms.readProductionInfo", {{"fields", {"gps", "wifi"}}}, config,
         "INVALID_ARGUMENT: fields must contain supported production field IDs."},
        {"bms.readProductionInfo", {{"fields", Json::array()}}, config,
         "INVALID_ARGUMENT: fields must contain supported production field IDs."},
        {"bms.readProductionInfo", {{"fields", {"gps"}}, {"features", 4294967296LL}}, config,
         "INVALID_ARGUMENT: features must be an integer from 0 to 4294967295."},
        {"bms.readProductionInfo", {{"fields", {"gps"}}, {"features", 1}}, {"config.read"},
         "PERMISSION_DENIED: config.write permission is required."},
        {"bms.factoryReset", {{"timeoutMs", 0}}, config, "INVALID_ARGUMENT: timeoutMs must be an integer from 1 to 30000."},
        {"bms.selfDestruct", Json::object(), config, "METHOD_NOT_FOUND: Unknown production method."},
    };
    for (const Case& c : cases) {
        // The inner parentheses make a std::string first; two plain C strings cannot be added.
        SCOPED_TRACE(c.method + (" " + c.params.dump()));
        grant(c.features);
        // Empties the request log so that the counts below belong to this row alone.
        sim.clearLog();
        EXPECT_EQ(failureOf(request(c.method, c.params)), c.failure);
        // Counts cannot be negative, so a sum of zero means that none of the three codes was sent.
        EXPECT_EQ(requestsOf(0x12) + requestsOf(0x3E) + requestsOf(0xB0), 0);
        EXPECT_FALSE(operations.productionBusy());
    }
}

TEST_F(PackDeviceOperationsTest, DeviceFailuresKeepTheirCodesOrTakeTheOperationsOwn)
{
    sim.faultsFor(0x12).silent = true;
    // Sending back the current configuration satisfies the length and board checks, so the silent
    // write is what fails.
    EXPECT_EQ(failureOf(request("bms.downloadConfiguration", {{"boardType", 3}, {"data", configuration()}})),
              "ramWrite.transfer: RAM write transfer failed");
    sim.clearFaults();

    // A BMS whose save keeps something else than it was sent.
    const auto save = [](const SimRequest&, SimBmsState& s) -> std::optional<SimReply> {
        s.savedRam = s.ram;
        // Flipping all eight bits of the first configuration byte guarantees a mismatch whatever
        // its value, for example 0x12 becomes 0xED.
        s.savedRam[std::size_t(ConfigLimitFileModel::loadNow(3).startAddress)] ^= 0xFF;
        // The reply looks like a normal save, which leaves the readback comparison as the only way
        // to notice the difference.
        return SimReply{0x71, {}};
    };
    sim.setHandler(0x71, save);
    EXPECT_EQ(failureOf(request("bms.downloadConfiguration", {{"boardType", 3}, {"data", configuration()}})),
              "CONFIG_VERIFY_FAILED: Configuration readback does not match the downloaded data.");

    sim.faultsFor(0x10).silent = true;
    EXPECT_EQ(failureOf(request("bms.readConfiguration")), "ramRead.transfer: RAM read transfer failed");
}

TEST_F(PackDeviceOperationsTest, ProductionInformationReportsEachFieldAndSharesTheIdentityRead)
{
    sim.faultsFor(0xAE).silent = true; // no GPS answer
    sim.clearLog();
    // gps is listed twice but yields a single entry under errors, and its failure does not keep
    // the two identity fields from being answered.
    const Json info = value("bms.readProductionInfo", {{"fields", {"gps", "gps", "iot_product", "iot_device_id"}}});
    EXPECT_EQ(info, (Json{{"values", {{"iot_product", "qv-pack"}, {"iot_device_id", "QV0001234"}}},
                          {"errors", {{"gps", {{"code", "gpsSatellites.read"}, {"message", "Failed to read gps."}}}}}}));
    EXPECT_EQ(requestsOf(0xAD), 1) << "one identity task for both fields";
    EXPECT_FALSE(logged("pack.features.write"));
    sim.clearFaults();

    // 30000 is the largest timeoutMs accepted.
    const Json all = value("bms.readProductionInfo",
                           {{"fields", {"custom_2", "iot", "features"}}, {"timeoutMs", 30000}});
    EXPECT_EQ(all, (Json{{"values", {{"custom_2", 2000}, {"iot", {{"rssi", 23}, {"state", 1}}}, {"features", 0x13}}},
                         {"errors", Json::object()}}));

    // Passing features writes that word to the BMS and adds it to the values, although fields asks
    // only for gps.
    const Json written = value("bms.readProductionInfo", {{"fields", {"gps"}}, {"features", 5}});
    EXPECT_EQ(written, (Json{{"values", {{"gps", 9}, {"features", 5}}}, {"errors", Json::object()}}));
    EXPECT_EQ(sim.state().featureWord, 5u);
    EXPECT_TRUE(logged("pack.features.write"));
}

TEST_F(PackDeviceOperationsTest, TheLockTheTimeLimitAndThePagesStopEndOperations)
{
    EXPECT_EQ(operations.cancel(session.sessionId()), 0) << "nothing runs";

    // The late answer keeps the reset in flight while the lock and the cancel calls are tried.
    sim.faultsFor(0x3E).delayMs = 3000;
    const auto reset = start(request("bms.factoryReset"));
    // The lock is already held when start() returns, before the clock has moved.
    EXPECT_TRUE(operations.productionBusy());
    // A second operation is refused while the lock is held; it is not queued.
    EXPECT_EQ(failureOf(request("bms.readConfiguration")), kBusy);
    EXPECT_EQ(operations.cancel(QStringLiteral("pack-other")), 0);
    // cancel returns how many requests it ended, and only those of the given session.
    EXPECT_EQ(operations.cancel(session.sessionId()), 1);
    // 50 ms is far below the 3000 ms delay, so the request can end in time only through the
    // cancel.
    ASSERT_TRUE(finish(*reset, Millis(50)));
    EXPECT_EQ(failureOf(*reset), "CANCELLED: Production test was stopped.");
    EXPECT_FALSE(operations.productionBusy());
    // Goes well past the 3000 ms delay, so a reset that was still going to happen would show in
    // the count.
    vc.clock.advance(Millis(5000));
    EXPECT_EQ(sim.state().factoryResetCount, 0) << "the reset was stopped before the BMS answered";

    // Reads that are not exclusive run side by side.
    const auto first = start(request("bms.readConfiguration"));
    const auto second = start(request("bms.readConfiguration"));
    ASSERT_TRUE(finish(*first));
    ASSERT_TRUE(finish(*second));
    EXPECT_EQ(failureOf(*first) + failureOf(*second), "");

    // The 3000 ms delay is still set, so the 500 ms limit runs out first. The lock must be
    // released on this path as well.
    const auto timedOut = start(request("bms.factoryReset", {{"timeoutMs", 500}}));
    ASSERT_TRUE(finish(*timedOut));
    EXPECT_EQ(failureOf(*timedOut), "TIMEOUT: Host operation timed out.");
    EXPECT_FALSE(operations.productionBusy());
}

TEST_F(PackDeviceOperationsTest, AnUnknownBoardTypeFailsADownloadAtOnceAndMakesAReadWait)
{
    // The BMS of another serial: the model forgets the board while no poll comes through.
    sim.faultsFor(0xA0).silent = true;
    sim.state().serialNumber = 9876;
    // Reading the identity lets the model see the changed serial and drop its board type. With
    // 0xA0 silent, no poll can bring the type back, which the assertion below confirms before the
    // real checks start.
    const auto identity = bms.readIdentity(false);
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return identity.outcome().isReady(); }));
    ASSERT_FALSE(bms.connectedConfigBoardType());

    EXPECT_EQ(failureOf(request("bms.downloadConfiguration", {{"boardType", 3}, {"data", {1}}})),
              "CONFIG_NOT_READY: Configuration does not match the connected board.");
    // With no known board the read waits for one, so it ends with its own time limit and not with
    // CONFIG_NOT_READY.
    EXPECT_EQ(failureOf(request("bms.readConfiguration", {{"timeoutMs", 1000}})), "TIMEOUT: Host operation timed out.");

    // Started while the board is still unknown, so it succeeds only if the wait notices the board
    // coming back.
    const auto waiting = start(request("bms.readConfiguration"));
    sim.clearFaults(); // polls come through again
    ASSERT_TRUE(finish(*waiting));
    EXPECT_EQ(failureOf(*waiting), "");
}

TEST_F(PackDeviceOperationsTest, TheSessionsEndOrAWithdrawnConsentStopsTheProductionPath)
{
    sim.faultsFor(0x3E).delayMs = 3000;
    const auto ended = start(
        runPackProductionRequest(operations, prefs, QStringLiteral("bms.factoryReset"), Json::object(), session,
                                 identityCheck()));
    // Waits until the reset has been sent, so that the session ends in the middle of the operation
    // and not before it.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return requestsOf(0x3E) == 1; }));
    session.cancel();
    ASSERT_TRUE(finish(*ended, Millis(50)));
    EXPECT_EQ(failureOf(*ended), "SESSION_EXPIRED: Pack session has ended.");

    vc.clock.advance(Millis(10000)); // the BMS is back from its restart
    // Without this the log would still hold the first reset, and the wait for a count of 1 below
    // could pass before the second one is sent.
    sim.clearLog();
    session = PackRequestContext(QStringLiteral("pack-2"));
    const auto withdrawn = start(
        runPackProductionRequest(operations, prefs, QStringLiteral("bms.factoryReset"), Json::object(), session,
                                 identityCheck()));
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return requestsOf(0x3E) == 1; }));
    // The withdrawal is a task of its own and is left pending here, so that it and the reset
    // advance together on the clock.
    const auto withdrawal = start(prefs.setCloudUploadEnabled(false));
    ASSERT_TRUE(finish(*withdrawn));
    // The fixture's identity check uses the same code with the text "consent", so this message
    // shows that the withdrawal was noticed elsewhere, while the operation was running.
    EXPECT_EQ(failureOf(*withdrawn), "CONSENT_REQUIRED: Connection consent was withdrawn.");
    ASSERT_TRUE(finish(*withdrawal));
    EXPECT_FALSE(operations.productionBusy());
}
