/*
 * Sends read requests for identity, battery information, RAM and logs to a simulated BMS and
 * checks the JSON answers, the refusals and the ways a running read can end. Finished reads go
 * through value() or failureOf(), while reads that must be interrupted are held with start() until
 * the simulator has logged their first request. The request log and the simulator faults carry
 * over from step to step, so the clearing calls between them matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/bms_script/pack_device_fixture.h"
#include "model/bms_script/pack_device_reads.h"

namespace {
class PackDeviceReadsTest : public PackDeviceFixture {
protected:
    QCoro::Task<Json> read(const char* method, Json params = Json::object())
    {
        // The last argument is the device id that readIdentity hands back as deviceId; it matches
        // the port the fixture connects.
        return reads.request(QString::fromLatin1(method), std::move(params), session, identityCheck(),
                             QStringLiteral("ttyUSB0"));
    }
    Json value(const char* method, Json params = Json::object())
    {
        auto pending = start(read(method, std::move(params)));
        EXPECT_TRUE(finish(*pending));
        EXPECT_EQ(failureOf(*pending), "");
        return pending->outcome.value.value_or(Json());
    }
    bool logged(const char* operation) const
    {
        return std::count(telemetry.operations.begin(), telemetry.operations.end(), QString::fromLatin1(operation)) != 0;
    }

    PackDeviceReads reads{bms, permissions};
};
} // namespace

TEST_F(PackDeviceReadsTest, ReadsAnswerFromTheBmsAsTasksUnderPackOperationNames)
{
    // A null recoverCan is accepted, while a value of another type such as "yes" is refused.
    const Json identity = value("bms.readIdentity", {{"recoverCan", nullptr}});
    EXPECT_EQ(identity["serial"], "ZWB-1234");
    EXPECT_EQ(identity["deviceId"], "ttyUSB0");
    EXPECT_TRUE(QString::fromStdString(identity["timestamp"].get<std::string>()).endsWith('Z'));

    EXPECT_EQ(value("bms.readBatteryInfo"),
              (Json{{"bmsModel", "ZW-BMS-16S"}, {"manufacturer", "Quorvane-Energy"}, {"batteryModel", "QV-48V100AH"},
                    {"productionTime", "20240315"}, {"productionLotNumber", "LOT-2024-03"},
                    {"batterySerial", "QV48100-0001234"}}));

    // The highest address with length 1 ends exactly at 65536, the edge of the address space, and
    // is still allowed.
    const Json ram = value("bms.readRam", {{"start", 65535}, {"length", 1}});
    EXPECT_EQ(ram, (Json{{"start", 65535}, {"data", {int(sim.state().ram[65535])}}}));
    // 200 bytes need several transfers: a 1024-byte read takes 16 blocks, which is 64 bytes each,
    // so this one takes four. Index 199 is address 100 + 199 = 299, the last byte.
    const Json block = value("bms.readRam", {{"start", 100}, {"length", 200}});
    ASSERT_EQ(block["data"].size(), 200u);
    EXPECT_EQ(block["data"][199], int(sim.state().ram[299]));

    // Without parameters the read starts at record 0 and asks for 20 records.
    const Json logs = value("bms.readLogs");
    EXPECT_EQ(logs["start"], 0);
    ASSERT_EQ(logs["logs"].size(), 3u) << "the end marker came before 20 records";
    EXPECT_EQ(logs["endReached"], true);
    EXPECT_EQ(logs["logs"][0]["time"], "2024-03-15T09:00:00.000");
    // Takes the second of three records, so the read stops at its count before it meets the end
    // marker.
    const Json tail = value("bms.readLogs", {{"start", 1}, {"count", 1}});
    EXPECT_EQ(tail["logs"].size(), 1u);
    EXPECT_EQ(tail["endReached"], false);

    EXPECT_TRUE(logged("pack.readBatteryInfo"));
    EXPECT_TRUE(logged("pack.readRam"));
    EXPECT_TRUE(logged("pack.readLogs"));
    EXPECT_FALSE(logged("pack.readIdentity")) << "the identity read leaves no operation record";
}

TEST_F(PackDeviceReadsTest, BadParametersAndMissingPermissionsFailBeforeTheBms)
{
    struct Case {
        const char* method;
        Json params;
        QStringList features;
        std::string failure;
    };
    const QStringList all = {"config.read", "logs.read"};
    const std::string range = "INVALID_ARGUMENT: Read range exceeds the 16-bit address space.";
    // The range rows go just past the 16-bit space: 65535 + 2 is 65537 and 65500 + 100 is 65600,
    // both above 65536. A missing length gets the same message as one out of range, so it has no
    // default, unlike count in readLogs.
    const Case cases[] = {
        {"bms.readIdentity", {{"recoverCan", "yes"}}, all, "INVALID_ARGUMENT: recoverCan must be a boolean."},
        {"bms.readRam", {{"start", 65535}, {"length", 2}}, all, range},
        {"bms.readRam", {{"start", 0}}, all, "INVALID_ARGUMENT: length must be an integer from 1 to 1024."},
        {"bms.readRam", {{"start", 0}, {"length", 1025}}, all,
         "INVALID_ARGUMENT: length must be an integer from 1 to 1024."},
        {"bms.readRam", {{"start", 0}, {"length", 1}}, {"logs.read"},
         "PERMISSION_DENIED: config.read permission is required."},
        {"bms.readLogs", {{"start", 65500}, {"count", 100}}, all, range},
        {"bms.readLogs", {{"count", 0}}, all, "INVALID_ARGUMENT: count must be an integer from 1 to 100."},
        {"bms.readLogs", Json::object(), {"config.read"}, "PERMISSION_DENIED: logs.read permission is required."},
        {"bms.readBatteryInfo", {{"timeoutMs", 30001}}, all,
         "INVALID_ARGUMENT: timeoutMs must be an integer from 1 to 30000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + (" " + c.params.dump()));
        grant(c.features);
        sim.clearLog();
        EXPECT_EQ(failureOf(read(c.method, c.params)), c.failure);
        // These are the codes of the RAM, log and battery information reads, so a refused request
        // must not have reached the BMS with any of them.
        EXPECT_EQ(requestsOf(0x10) + requestsOf(0x65) + requestsOf(0xAC), 0);
    }
}

TEST_F(PackDeviceReadsTest, TaskFailuresReachThePageWithTheTasksOwnCodes)
{
    sim.faultsFor(0x10).silent = true;
    EXPECT_EQ(failureOf(read("bms.readRam", {{"start", 0}, {"length", 8}})), "ramRead.transfer: RAM read transfer failed");
    sim.clearFaults();

    sim.faultsFor(0x65).silent = true;
    EXPECT_EQ(failureOf(read("bms.readLogs")), "log.read: Failed to read BMS log");
    sim.clearFaults();

    // A BMS that answers after the request's limit.
    sim.faultsFor(0xAC).delayMs = 5000;
    // The answer would come after 5000 ms, so the 100 ms limit ends the request first.
    EXPECT_EQ(failureOf(read("bms.readBatteryInfo", {{"timeoutMs", 100}})), "TIMEOUT: Host request timed out.");
}

TEST_F(PackDeviceReadsTest, EndingTheSessionOrTheDeviceModelStopsTheWaitAndTheTask)
{
    sim.faultsFor(0x10).delayMs = 1000;
    // Starts the count of 0x10 requests at zero for the waits below.
    sim.clearLog();
    const auto stopped = start(read("bms.readRam", {{"start", 0}, {"length", 1024}}));
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return requestsOf(0x10) == 1; }));
    session.cancel();
    // The block's answer is 1000 ms away, so finishing within 50 ms shows that the wait itself was
    // broken off.
    ASSERT_TRUE(finish(*stopped, Millis(50)));
    EXPECT_EQ(failureOf(*stopped), "SESSION_EXPIRED: Pack session has ended.");
    // Long enough for several more blocks at 1000 ms each, had the task gone on.
    vc.clock.advance(Millis(5000));
    EXPECT_EQ(requestsOf(0x10), 1) << "the read of 16 blocks stopped after its first";
    // A cancelled session stays ended, so new requests fail too until the context is replaced.
    EXPECT_EQ(failureOf(read("bms.readIdentity")), "SESSION_EXPIRED: Pack session has ended.");

    session = PackRequestContext(QStringLiteral("pack-2"));
    const auto detached = start(read("bms.readRam", {{"start", 0}, {"length", 1024}}));
    // The log was not cleared, so the count is 2: one block from the stopped read and the first
    // block of this one.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return requestsOf(0x10) == 2; }));
    // Shutting the device model down while the pack session is still alive gives CANCELLED, not
    // SESSION_EXPIRED.
    bms.deinit();
    ASSERT_TRUE(finish(*detached, Millis(50)));
    EXPECT_EQ(failureOf(*detached), "CANCELLED: BMS operation was cancelled.");
}
