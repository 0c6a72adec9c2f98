/*
 * Runs a ThingsBoardService on a SQLite buffer in a temporary folder, against a loopback HTTP
 * server and a virtual clock, and checks both ends of the path. Samples, battery information and
 * operations go in through the service, which buffers them, registers the device with the gateway
 * and then posts the records. The tests give input, let the background steps finish without moving
 * time, then read the server's request list and the tables of the buffer file. Time moves on just
 * where a test needs the periodic timer or a back-off to run out.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/telemetry_buffer_file.h"
#include "support/test_tls.h"
#include "support/virtual_clock.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "thingsboard/things_board_service.h"

namespace {
class ThingsBoardServiceTest : public ::testing::Test {
protected:
    // Builds the service with the fixture's folder and server, but does not initialize it. That is
    // left to start(), so a test can first fill the buffer as an earlier run would have.
    ThingsBoardServiceTest()
    {
        auto storage = std::make_unique<SqliteTelemetryStore>([this] { return dir.path(); });
        // A borrowed pointer, taken before the ownership moves into the service. It is valid for
        // as long as the service keeps the store.
        store = storage.get();
        GatewayConfig config;
        config.baseUrl = server.baseUrl();
        config.clientId = QStringLiteral("id");
        config.clientSecret = QStringLiteral("secret");
        service = std::make_unique<ThingsBoardService>(std::move(storage), std::make_unique<GatewayClient>(config));
    }
    // This body runs before the members are destroyed, so the service, the server and the clock
    // are still there to finish the remaining steps. A test that leaves a task hanging fails here,
    // even if its own checks passed.
    ~ThingsBoardServiceTest() override
    {
        settle();
        EXPECT_TRUE(service->idle()) << "background work left running";
    }

    // Lets every background step finish without moving virtual time.
    void settle()
    {
        // The bound of 200 steps ends the loop when the service waits for something that zero time
        // cannot bring, such as an answer the server holds back. settle() then returns without an
        // error, and the caller or the destructor checks idle().
        for (int i = 0; i < 200 && !service->idle(); ++i)
            vc.clock.advance(Millis(0));
    }
    // Drives a task to its end on the virtual clock and hands back its result. An exception thrown
    // in the task comes out of this call, which the EXPECT_NO_THROW checks below depend on.
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    // With consent, the records already in the buffer have had their first upload attempt when
    // this returns. Tests that need a special server answer for that attempt must set the handler
    // before the call.
    void start(bool consent = true)
    {
        run(service->initializeWithConsent(consent));
        settle();
    }

    // The defaults matter to the tests: 1000 mA is the base for later current changes, and the two
    // cells are the cellCount of 2 expected in the registration.
    DynamicData sample(const QString& serial, qint64 currentMa = 1000, QList<int> cells = {3300, 3300})
    {
        DynamicData d;
        d.serial = serial;
        d.baseInfo.currentMa = currentMa;
        d.setCellVoltage(std::move(cells));
        d.setTemperature({25.0});
        d.version.hardwareVersion = QStringLiteral("1.0");
        d.version.firmwareVersion = QStringLiteral("2.0");
        return d;
    }
    static BatteryInfo batteryInfo(const QString& model = QStringLiteral("ZX-100"))
    {
        BatteryInfo info;
        info.bmsModel = model;
        return info;
    }
    // A connected device as the device model reports it: a sample, then its battery information.
    void connectDevice(const QString& serial)
    {
        // The battery information built here carries a model but no serial, so the sample has to
        // come first to say which device it belongs to.
        service->recordDynamicData(sample(serial), QStringLiteral("ComCommunication"));
        service->observeBatteryInfo(batteryInfo());
        settle();
    }
    // Serial and its complete registration in the buffer, as an earlier run left them.
    void bufferFromEarlierRun(const QString& serial, int records, int fillerBytes = 0)
    {
        // Writes straight through the store, past the service, so the service learns of this
        // serial from the buffer alone. initialize() must come first. Tests that call this after
        // start() run it a second time on a store already in use.
        run(store->initialize());
        run(store->saveDeviceRegistration(DeviceRegistration(serial, "ZX-9", "1.0", "1.1", Json{{"cellCount", 4}})));
        buffer().fill(serial, records, 1000, fillerBytes);
    }
    // Built anew for each call from the path of the store, so a count shows what the file holds at
    // that moment and not what the service believes.
    TelemetryBufferFile buffer() { return TelemetryBufferFile(store->databasePath()); }
    std::vector<RecordedRequest> uploads() const { return server.requestsTo("/v1/telemetry"); }
    std::vector<QByteArray> paths() const
    {
        std::vector<QByteArray> out;
        for (const RecordedRequest& r : server.requests())
            out.push_back(r.path());
        return out;
    }
    // Joins the points of several requests into one list, in the order of the requests and then of
    // the points inside each body. Batch borders vanish, which lets tests check the order across
    // uploads.
    static std::vector<Json> points(const std::vector<RecordedRequest>& requests)
    {
        std::vector<Json> out;
        for (const RecordedRequest& r : requests) {
            // The parsed body gets a name so that it outlives the loop over its points; a loop
            // over a part of a temporary could read freed memory.
            const Json body = r.json();
            for (const Json& p : body["points"])
                out.push_back(p);
        }
        return out;
    }

    // The order of these members counts. They are destroyed from the last to the first, so the
    // service goes while the server, the folder and the clock it works with still exist.
    ScopedVirtualClock vc;
    QTemporaryDir dir;
    LoopbackHttpServer server;
    SqliteTelemetryStore* store = nullptr;
    std::unique_ptr<ThingsBoardService> service;
};

// The real buffer, counting the upload passes (each starts by asking for the pending
// serials) and the registration writes.
class PassCountingStore final : public TelemetryStore {
public:
    explicit PassCountingStore(std::unique_ptr<TelemetryStore> inner) : _inner(std::move(inner)) {}
    int passes = 0;
    int registrationWrites = 0;

    QCoro::Task<void> initialize() override { return _inner->initialize(); }
    QCoro::Task<qint64> addRecord(TelemetryRecord r) override { return _inner->addRecord(std::move(r)); }
    QCoro::Task<std::vector<TelemetryRecord>> loadBatch(QString s) override { return _inner->loadBatch(std::move(s)); }
    QCoro::Task<void> deleteRecords(std::vector<qint64> ids) override { return _inner->deleteRecords(std::move(ids)); }
    // Not a coroutine itself: the count goes up at the call, before the returned task is awaited,
    // so a pass counts from its start even if it is still waiting. saveDeviceRegistration() counts
    // in the same way.
    QCoro::Task<QStringList> pendingSerialNumbers() override
    {
        ++passes;
        return _inner->pendingSerialNumbers();
    }
    QCoro::Task<void> saveDeviceRegistration(DeviceRegistration r) override
    {
        ++registrationWrites;
        return _inner->saveDeviceRegistration(std::move(r));
    }
    QCoro::Task<std::optional<DeviceRegistration>> loadDeviceRegistration(QString s) override
    {
        return _inner->loadDeviceRegistration(std::move(s));
    }
    QCoro::Task<std::vector<DeviceRegistration>> loadDeviceRegistrations() override
    {
        return _inner->loadDeviceRegistrations();
    }
    QCoro::Task<void> clearUploadData() override { return _inner->clearUploadData(); }

private:
    std::unique_ptr<TelemetryStore> _inner;
};

const QByteArray kConnect = "/v1/devices/connect";
const QByteArray kTelemetry = "/v1/telemetry";
} // namespace

TEST_F(ThingsBoardServiceTest, DeliversSamplesAndOperationsAfterRegisteringTheDevice)
{
    start();
    EXPECT_TRUE(service->syncTimerActive());
    service->setCurrentUserProvider([] { return Json{{"id", "u1"}, {"email", "ann@example.org"}, {"name", "Ann"}}; });

    // The spaces and small letters are deliberate. " zx1 " must arrive as ZX1 and " zx-100 " as
    // ZX-100, and the later samples for "ZX1" must count as the same device, or a second
    // registration would be sent.
    service->recordDynamicData(sample(" zx1 ", 1000), "ComCommunication");
    service->observeBatteryInfo(batteryInfo(" zx-100 "));
    service->recordDynamicData(sample("ZX1", 1200), "ComCommunication");              // exactly 200 mA: no record
    // The current is back at 1000 mA, so the cell voltage alone makes this sample a record: 3321 -
    // 3300 = 21 mV.
    service->recordDynamicData(sample("ZX1", 1000, {3300, 3321}), "ComCommunication"); // 21 mV: a record
    service->saveOperationLog("ComCommunication", Json{{"requestId", "r1"}, {"status", "completed"}}, "ctrl.serialNumber");
    service->recordDynamicData(sample(""), "ComCommunication");                        // no serial: nothing
    settle();

    const std::vector<QByteArray> order = paths();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), kConnect) << "registered before any telemetry";
    const Json registration = server.requestsTo(kConnect).front().json();
    EXPECT_EQ(registration["serialNumber"], "ZX1");
    EXPECT_EQ(registration["model"], "ZX-100");
    EXPECT_EQ(registration["updateExisting"], true);
    EXPECT_EQ(server.requestsTo(kConnect).size(), 1u);

    const std::vector<Json> sent = points(uploads());
    // Two of the four samples become records, the first one and the one with the 21 mV change. The
    // operation is the third point.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["telemetry"]["recordType"], "dynamic");
    EXPECT_EQ(sent[1]["telemetry"]["cellVoltageMv"].dump(), "[3300,3321]");
    // The operation travels as a string that itself holds JSON, so it is parsed a second time. Its
    // eventId joins the timestamp of the point and the path in small letters: timestamp 1234 would
    // give "1234-ctrl.serialnumber".
    const Json op = Json::parse(sent[2]["telemetry"]["operation"].get<std::string>());
    EXPECT_EQ(op["eventId"], std::to_string(sent[2]["timestamp"].get<qint64>()) + "-ctrl.serialnumber");
    EXPECT_EQ(op["user"]["email"], "ann@example.org");
    // Virtual time stands still between the calls above, so the service has to tell equal times
    // apart by itself.
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GT(sent[i]["timestamp"].get<qint64>(), sent[i - 1]["timestamp"].get<qint64>()) << "unique, increasing";
    for (const RecordedRequest& r : uploads())
        EXPECT_EQ(r.json()["serialNumber"], "ZX1");

    EXPECT_EQ(buffer().count("telemetry_queue"), 0) << "accepted records leave the buffer";
    EXPECT_EQ(buffer().count("device_registration"), 1);
}

TEST_F(ThingsBoardServiceTest, KeepsOperationsWithoutADeviceForTheNextSerial)
{
    start();
    // Saves r0 to r100, one more than the service keeps while no serial is known. r0 drops out,
    // and r1 to r100 wait for the next device.
    for (int i = 0; i < 101; ++i)
        service->saveOperationLog("BleCommunication", Json{{"requestId", "r" + std::to_string(i)}}, "log.refresh");
    EXPECT_TRUE(uploads().empty());
    DynamicData first = sample("NEXT");
    first.time = vc.clock.nowUtc().addSecs(-60); // a sample built before the operations
    service->recordDynamicData(first, "BleCommunication");
    service->observeBatteryInfo(batteryInfo());
    settle();

    const std::vector<Json> sent = points(uploads());
    // 101 is also the number of operations saved, so this count alone would not show that one was
    // lost. The check of the request ids below does that.
    ASSERT_EQ(sent.size(), 101u) << "100 kept operations and the sample";
    std::vector<std::string> requestIds;
    qint64 previous = 0;
    for (const Json& p : sent) {
        EXPECT_GT(p["timestamp"].get<qint64>(), previous);
        previous = p["timestamp"].get<qint64>();
        // The dynamic sample has no "operation" key and is skipped here, which leaves the ids of
        // the kept operations in the order they were sent.
        if (p["telemetry"].contains("operation"))
            requestIds.push_back(Json::parse(p["telemetry"]["operation"].get<std::string>())["requestId"]);
    }
    ASSERT_EQ(requestIds.size(), 100u);
    EXPECT_EQ(requestIds.front(), "r1") << "the oldest was dropped";
    EXPECT_EQ(sent.back()["telemetry"]["recordType"], "dynamic")
        << "a sample older than the last timestamp gets the last one plus 1";

    server.clearRequests();
    // The first call ends the session of NEXT, so the operation that follows has no serial and
    // waits. The second call must drop it, or it would be sent under OTHER.
    service->endDeviceSession();
    service->saveOperationLog("BleCommunication", Json::object(), "log.refresh");
    service->endDeviceSession();
    connectDevice("OTHER");
    EXPECT_EQ(points(uploads()).size(), 1u) << "the session end discarded the waiting operation";
}

TEST_F(ThingsBoardServiceTest, UploadsBufferedRecordsInBatchesWithinTheLimits)
{
    // One record more than a full batch, so the second request carries a single point.
    bufferFromEarlierRun("OLD", 1001);
    start();
    ASSERT_EQ(server.requestsTo(kConnect).size(), 1u);
    EXPECT_EQ(server.requestsTo(kConnect)[0].json()["updateExisting"], false) << "known only from the buffer";
    ASSERT_EQ(uploads().size(), 2u) << "a full batch of 1000 is followed by another load in the same pass";
    EXPECT_EQ(uploads()[0].json()["points"].size(), 1000u);
    EXPECT_EQ(uploads()[1].json()["points"].size(), 1u);
    EXPECT_EQ(buffer().count("telemetry_queue"), 0);

    // 999 records of about 1 kB: the byte limit cuts the batch and the pass ends there.
    server.clearRequests();
    // 999 records stay below the batch size of 1000, so the count cannot cut this batch and the
    // size of the body has to.
    buffer().fill("OLD", 999, 5000, 1000);
    run(service->syncPendingTelemetry());
    ASSERT_EQ(uploads().size(), 1u);
    const qsizetype firstBody = uploads()[0].body.size();
    EXPECT_LE(firstBody, ThingsBoardService::kMaxRequestBodyBytes);
    // The slack of 1100 bytes is a little more than the 1000 filler bytes of a record. A batch
    // that stopped one record too early would fall below this bound.
    EXPECT_GT(firstBody, ThingsBoardService::kMaxRequestBodyBytes - 1100) << "as many as fit";
    const qint64 left = buffer().count("telemetry_queue");
    EXPECT_EQ(left, 999 - qint64(uploads()[0].json()["points"].size()));
    // What the byte limit left behind goes in the next pass, since a batch cut by size does not
    // lead to another load in the same pass.
    run(service->syncPendingTelemetry());
    EXPECT_EQ(buffer().count("telemetry_queue"), 0);
    EXPECT_TRUE(server.requestsTo(kConnect).empty()) << "registered once since collection began";

    // A record larger than the limit on its own still goes, alone.
    server.clearRequests();
    // Each of the two records has a million filler bytes, more than a request may hold. If the
    // limit were applied to the first record of a batch too, such a record would block its serial
    // for good. One goes now and one stays.
    buffer().fill("OLD", 2, 9000, 1000000);
    run(service->syncPendingTelemetry());
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].json()["points"].size(), 1u);
    EXPECT_GT(uploads()[0].body.size(), ThingsBoardService::kMaxRequestBodyBytes);
    EXPECT_EQ(buffer().count("telemetry_queue"), 1);
}

// A registration that cannot be read (nested past the reader's depth) fails its serial's
// uploads only: the other serial of the buffer registers and uploads, the file stays.
TEST_F(ThingsBoardServiceTest, ARegistrationNestedTooDeepFailsOnlyItsSerial)
{
    bufferFromEarlierRun("GOOD", 3);
    run(store->saveDeviceRegistration(DeviceRegistration("DEEP", "ZX-9", "1.0", "1.1", Json{{"cellCount", 4}})));
    buffer().fill("DEEP", 2, 1000);
    // The registration is first saved in the normal way and its JSON then replaced by SQL. The
    // text has 100000 opening and as many closing brackets, so it is balanced and its depth alone
    // makes it unreadable.
    buffer().db->execute(QStringLiteral("UPDATE device_registration SET device_info_json = ? WHERE serial_number = 'DEEP'"),
                         {QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'))});
    start();
    const std::vector<RecordedRequest> connects = server.requestsTo(kConnect);
    // One request, for GOOD: the unreadable registration fails before a connect for DEEP is sent.
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].json()["serialNumber"], "GOOD") << connects[0].json().dump();
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(points(uploads()).size(), 3u);
    // Of the five buffered records the three of GOOD are gone, which leaves the two of DEEP.
    EXPECT_EQ(buffer().count("telemetry_queue"), 2) << "the unreadable serial's records wait";
    EXPECT_EQ(buffer().count("device_registration"), 2) << "nothing set aside";

    server.clearRequests();
    run(service->syncPendingTelemetry());
    EXPECT_TRUE(server.requestsTo(kConnect).empty()) << "it fails again, alone";
    EXPECT_EQ(buffer().count("telemetry_queue"), 2);
}

TEST_F(ThingsBoardServiceTest, BacksOffASerialThatFailsAndClearsOnSuccess)
{
    bufferFromEarlierRun("OLD", 1);
    // The connect path keeps its default answer, so the registration succeeds and the failures
    // counted below all come from the uploads.
    server.setHandler([](const RecordedRequest& r) {
        return r.path() == kTelemetry ? ScriptedAnswer::json(503, Json::object()) : ScriptedAnswer();
    });
    start(); // attempt 1 fails at t = 0
    ASSERT_EQ(uploads().size(), 1u);

    // Retryable failures wait 5, 10, 20 ... 640 s, then 900 s for good.
    const std::vector<int> waits = {5, 10, 20, 40, 80, 160, 320, 640, 900, 900};
    for (int wait : waits) {
        SCOPED_TRACE(wait);
        const std::size_t before = uploads().size();
        // Each round stops one second short of the wait, asks for a pass and expects no upload,
        // then goes to the exact end. For the first round that means nothing at 4 s and the second
        // upload at 5 s. If the timer and the explicit call fall together, they still make one
        // attempt, since its failure starts the next wait.
        vc.clock.advance(Millis((wait - 1) * 1000LL)); // the 30 s timer runs meanwhile
        run(service->syncPendingTelemetry());
        EXPECT_EQ(uploads().size(), before) << "no attempt before the wait is over";
        vc.clock.advance(Millis(1000));
        run(service->syncPendingTelemetry());
        EXPECT_EQ(uploads().size(), before + 1);
    }

    // A success clears the count: the next failure waits 5 s again; a refusal waits 900 s at once.
    server.setHandler({});
    // The last failure left a wait of 900 s, which has to pass before the successful attempt can
    // be made.
    vc.clock.advance(Millis(900000));
    run(service->syncPendingTelemetry());
    EXPECT_EQ(buffer().count("telemetry_queue"), 0);
    server.setHandler([](const RecordedRequest& r) {
        return r.path() == kTelemetry ? ScriptedAnswer::json(400, Json::object()) : ScriptedAnswer();
    });
    buffer().fill("OLD", 1, 50000);
    run(service->syncPendingTelemetry());
    const std::size_t afterRefusal = uploads().size();
    // The timer runs many times in these 899 s, and none of its passes may post this serial.
    vc.clock.advance(Millis(899000));
    run(service->syncPendingTelemetry());
    EXPECT_EQ(uploads().size(), afterRefusal);
    vc.clock.advance(Millis(1000));
    run(service->syncPendingTelemetry());
    EXPECT_EQ(uploads().size(), afterRefusal + 1);
}

TEST_F(ThingsBoardServiceTest, RegistersAgainAfterTheGatewayForgotTheDevice)
{
    start();
    connectDevice("LIVE");
    ASSERT_EQ(server.requestsTo(kConnect).size(), 1u);
    server.clearRequests();

    // Queued for one request only, and queued after the device has connected, so that it meets the
    // next telemetry post. Later requests get the default answer again.
    server.enqueue(ScriptedAnswer::json(404, Json{{"error", {{"code", "DEVICE_NOT_FOUND"}}}}));
    // A change from 1000 to 5000 mA is far above the 200 mA limit, so this sample becomes a record
    // and starts an upload.
    service->recordDynamicData(sample("LIVE", 5000), "ComCommunication");
    settle();
    EXPECT_EQ(paths(), (std::vector<QByteArray>{kTelemetry})) << "the post was refused";
    EXPECT_EQ(buffer().count("telemetry_queue"), 1) << "refused records stay";

    vc.clock.advance(Millis(900000)); // 404 is not worth a quick retry
    settle();
    const std::vector<QByteArray> retried = paths();
    // The list still begins with the refused post, so the new registration and the repeated upload
    // are the second and third entries. A later pass may add more.
    ASSERT_GE(retried.size(), 3u);
    EXPECT_EQ(retried[1], kConnect) << "registered again before uploading";
    EXPECT_EQ(retried[2], kTelemetry);
    // True because the device is connected in this session; a serial known from the buffer alone
    // sends false.
    EXPECT_EQ(server.requestsTo(kConnect).back().json()["updateExisting"], true);
    EXPECT_EQ(buffer().count("telemetry_queue"), 0);
}

TEST_F(ThingsBoardServiceTest, WithdrawingConsentWipesTheBufferAndStopsUploads)
{
    start();
    connectDevice("ZX1");
    // A second serial with records of its own gives the pass below work to do, as the record of
    // ZX1 has already been accepted.
    bufferFromEarlierRun("OLD", 20);
    server.setHandler([](const RecordedRequest&) {
        ScriptedAnswer held;
        held.holdUntilReleased = true;
        return held;
    });
    auto pass = service->syncPendingTelemetry(); // uploading while the consent goes
    // Waits until a request really hangs at the server. Without this the consent might go before
    // the pass has sent anything, and the race would not be tested.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return server.heldCount() > 0; }, Millis(0)));
    ASSERT_TRUE(!server.requestsTo(kConnect).empty() || !uploads().empty());
    // The task runs up to its first wait as soon as it is called, so the two checks below see the
    // new state before the task has been awaited.
    auto off = service->setCollectionEnabled(false);
    EXPECT_FALSE(service->collectionEnabled()) << "off before the first wait";
    EXPECT_FALSE(service->syncTimerActive());
    // What is on the wire gets its answer now, and what follows gets it at once.
    server.setHandler({});
    while (server.releaseHeld()) {
    }
    // Both tasks must end before the tables are counted, because the pass still handles its answer
    // while the buffer is being emptied.
    run(std::move(off));
    run(std::move(pass));
    settle();
    EXPECT_EQ(buffer().count("telemetry_queue"), 0);
    EXPECT_EQ(buffer().count("device_registration"), 0);

    server.clearRequests();
    service->recordDynamicData(sample("ZX1", 9999), "ComCommunication");
    service->observeBatteryInfo(batteryInfo());
    service->saveOperationLog("ComCommunication", Json::object(), "ctrl.reset");
    // One hour is 120 periods of the 30 s timer, so a timer or a retry left running would show up
    // as a request.
    vc.clock.advance(Millis(3600000));
    settle();
    EXPECT_TRUE(server.requests().empty()) << "nothing is uploaded after withdrawal";
    EXPECT_EQ(buffer().count("telemetry_queue"), 0);

    // Switched on again, the device registers anew: nothing counted as synced survived.
    server.setHandler({});
    run(service->setCollectionEnabled(true));
    EXPECT_TRUE(service->syncTimerActive());
    connectDevice("ZX1");
    EXPECT_EQ(server.requestsTo(kConnect).size(), 1u);
}

TEST_F(ThingsBoardServiceTest, AfterStopSyncingNoPassStartsAndThePeriodicOneEnds)
{
    start();
    connectDevice("ZX1");
    // Added behind the service's back after its last pass, so these five records are still waiting
    // when the syncing stops.
    bufferFromEarlierRun("OLD", 5);
    ASSERT_TRUE(service->syncTimerActive());
    service->stopSyncing();
    EXPECT_FALSE(service->syncTimerActive());
    server.clearRequests();
    run(service->syncPendingTelemetry());
    // Stopping ends the uploads but not the recording: this sample is still buffered, which makes
    // 5 + 1 = 6 records at the end.
    service->recordDynamicData(sample("ZX1", 4321), "ComCommunication");
    vc.clock.advance(ThingsBoardService::kSyncInterval * 4);
    settle();
    EXPECT_TRUE(uploads().empty()) << "no pass after the stop";
    EXPECT_FALSE(service->syncTimerActive());
    EXPECT_EQ(buffer().count("telemetry_queue"), 6) << "what was buffered stays for the next start";
}

TEST_F(ThingsBoardServiceTest, StopSyncingEndsThePassOnTheWireAndKeepsItsRecords)
{
    start();
    bufferFromEarlierRun("OLD", 5);
    // These answers are not released in this test, so the service can become idle only if the stop
    // itself ends the wait for the gateway.
    server.setHandler([](const RecordedRequest&) {
        ScriptedAnswer held;
        held.holdUntilReleased = true;
        return held;
    });
    vc.clock.advance(ThingsBoardService::kSyncInterval); // the periodic pass
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return server.heldCount() > 0; }, Millis(0)));
    // Taken before the stop, so a further request by the interrupted pass would change the count.
    const std::size_t sent = server.requests().size();
    service->stopSyncing();
    // Without an answer from the gateway: the quit does not wait for it.
    settle();
    EXPECT_TRUE(service->idle()) << "the pass still waits on the gateway";
    EXPECT_EQ(server.requests().size(), sent) << "the pass went on after the stop";
    EXPECT_EQ(buffer().count("telemetry_queue"), 5) << "what was on the wire stays for the next start";
}

TEST_F(ThingsBoardServiceTest, StartsWithoutConsentByEmptyingTheBuffer)
{
    // The buffer is filled before the start, so it stands for data collected while consent was
    // still given.
    bufferFromEarlierRun("OLD", 5);
    start(false);
    EXPECT_FALSE(service->syncTimerActive());
    EXPECT_EQ(buffer().count("telemetry_queue"), 0);
    EXPECT_EQ(buffer().count("device_registration"), 0);
    connectDevice("ZX1");
    EXPECT_TRUE(server.requests().empty());
}

TEST(ThingsBoardService, ReportsAStartUpFailureAndTriesAgain)
{
    ScopedVirtualClock vc;
    QTemporaryDir dir;
    // The path ends in the name of the regular file made below, so the store cannot use it as its
    // folder and the first start fails.
    QString folder = dir.filePath("missing/../blocked");
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Captures the folder by reference. The later change of the variable therefore reaches the
    // store, and the second start works with the same service.
    auto storage = std::make_unique<SqliteTelemetryStore>([&] { return folder; });
    ThingsBoardService service(std::move(storage), std::make_unique<GatewayClient>(GatewayConfig{}));
    EXPECT_THROW(vc.clock.run(service.initializeWithConsent(true)), SqliteError);
    EXPECT_FALSE(service.collectionEnabled());
    EXPECT_FALSE(service.syncTimerActive());
    folder = dir.filePath("usable");
    EXPECT_NO_THROW(vc.clock.run(service.initializeWithConsent(true)));
    EXPECT_TRUE(service.collectionEnabled());
    // Lets the background work of the second start finish while the service and the folder still
    // exist.
    vc.clock.advanceUntil([&] { return service.idle(); }, Millis(0));
}

TEST_F(ThingsBoardServiceTest, ChecksTheRegistrationForFirmwareOffers)
{
    // Matches what connectDevice() reports: model ZX-100, hardware 1.0, firmware 2.0. The device
    // information is empty here although the service registers a cell count, so that part does not
    // decide whether two registrations agree.
    const DeviceRegistration wanted("ZX1", "ZX-100", "1.0", "2.0", Json::object());
    // Turns the outcome into a value that can be compared. A call that succeeds gives status 200,
    // so an error that fails to appear shows as a wrong status instead of passing unseen.
    auto failure = [&](const DeviceRegistration& r) {
        try {
            run(service->ensureDeviceRegistration(r));
        } catch (const GatewayException& e) {
            return e;
        }
        return GatewayException(200, "OK", "");
    };
    start(false);
    GatewayException off = failure(wanted);
    EXPECT_EQ(off.status(), 403);
    EXPECT_EQ(off.code(), "COLLECTION_DISABLED");

    run(service->setCollectionEnabled(true));
    connectDevice("ZX1");
    server.clearRequests();
    EXPECT_NO_THROW(run(service->ensureDeviceRegistration(wanted)));
    EXPECT_TRUE(server.requestsTo(kConnect).empty()) << "already accepted in its newest revision";

    // Firmware 2.1 differs from the 2.0 of the connected device, so the caller is asking about a
    // state that no longer holds and gets a 409.
    const GatewayException changed = failure(DeviceRegistration("ZX1", "ZX-100", "1.0", "2.1", Json::object()));
    EXPECT_EQ(changed.status(), 409);
    EXPECT_EQ(changed.code(), "REGISTRATION_CHANGED");
    service->invalidateDeviceRegistration();
    EXPECT_EQ(failure(wanted).code(), "REGISTRATION_CHANGED") << "no battery information for the new session";

    // A new session whose registration the gateway refuses: the error reaches the caller.
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(503, Json::object()); });
    // Battery information alone completes the registration of the new session; no new sample is
    // needed after invalidateDeviceRegistration().
    service->observeBatteryInfo(batteryInfo());
    const GatewayException refused = failure(wanted);
    EXPECT_EQ(refused.status(), 503);
    server.setHandler({});
    // The 503 counts as a first retryable failure with a wait of 5 s. Once that is over, the same
    // call registers the device.
    vc.clock.advance(Millis(5000));
    EXPECT_NO_THROW(run(service->ensureDeviceRegistration(wanted)));
}

TEST_F(ThingsBoardServiceTest, AChangeOfTheDevicesMakeUpIsANewRegistration)
{
    start();
    connectDevice("LIVE");
    ASSERT_EQ(server.requestsTo(kConnect).size(), 1u);
    EXPECT_EQ(server.requestsTo(kConnect)[0].json()["deviceInfo"]["cellCount"], 2);
    server.clearRequests();

    service->recordDynamicData(sample("LIVE", 5000), "ComCommunication"); // new values, same device
    settle();
    EXPECT_TRUE(server.requestsTo(kConnect).empty());

    struct Case {
        const char* what;
        std::function<void(DynamicData&)> change;
        const char* key;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"a third cell", [](DynamicData& d) { d.setCellVoltage({3300, 3300, 3300}); }, "cellCount", 3},
        {"a second sensor", [](DynamicData& d) { d.setTemperature({25.0, 26.0}); }, "temperatureSensorCount", 2},
        {"a GPS module", [](DynamicData& d) { d.version.hasGps = true; }, "hasGps", true},
    };
    // The changes add up in this one sample, so each case differs from the one before in a single
    // point. A fresh sample for each case would also undo the earlier change.
    DynamicData current = sample("LIVE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        c.change(current);
        service->recordDynamicData(current, "ComCommunication");
        settle();
        ASSERT_EQ(server.requestsTo(kConnect).size(), 1u);
        EXPECT_EQ(server.requestsTo(kConnect)[0].json()["deviceInfo"][c.key], c.expected);
    }
    server.clearRequests();
    // Repeats the last sample unchanged over another transport, so the name of the transport is
    // the one difference that can cause the new registration.
    service->recordDynamicData(current, "BleCommunication");
    settle();
    ASSERT_EQ(server.requestsTo(kConnect).size(), 1u) << "another transport";
    EXPECT_EQ(server.requestsTo(kConnect)[0].json()["deviceInfo"]["communication"], "BleCommunication");
}

TEST_F(ThingsBoardServiceTest, RequestsWhileAPassWaitsJoinIt)
{
    // The fixture's store cannot count, so this test builds its own service on the same folder and
    // leaves the fixture's service without a start.
    auto counting = std::make_unique<PassCountingStore>(std::make_unique<SqliteTelemetryStore>([this] { return dir.path(); }));
    // Stays valid after the move below, which hands over the pointer and leaves the object where
    // it is.
    PassCountingStore& passes = *counting;
    GatewayConfig config;
    config.baseUrl = server.baseUrl();
    config.clientId = QStringLiteral("id");
    config.clientSecret = QStringLiteral("secret");
    ThingsBoardService coalescing(std::move(counting), std::make_unique<GatewayClient>(config));
    run(coalescing.initializeWithConsent(true));
    for (int i = 0; i < 200 && !coalescing.idle(); ++i)
        vc.clock.advance(Millis(0));
    // The start has already made passes of its own, so the count begins again here.
    passes.passes = 0;

    // One pass runs, the second request queues one, the rest join that one.
    std::vector<QCoro::Task<void>> requests;
    // Of the six requests the first runs, the second waits as the next pass, and the other four
    // share that second one. This gives two passes and not six, and records added during the first
    // are still picked up.
    for (int i = 0; i < 6; ++i)
        requests.push_back(coalescing.syncPendingTelemetry());
    for (auto& request : requests)
        run(std::move(request));
    EXPECT_EQ(passes.passes, 2);

    // Once that one has run, a request makes a pass of its own again.
    run(coalescing.syncPendingTelemetry());
    EXPECT_EQ(passes.passes, 3);
}

TEST_F(ThingsBoardServiceTest, RecordsOfAnUnchangedDeviceWriteNoRegistrationAndWaitOutItsBackOff)
{
    auto counting = std::make_unique<PassCountingStore>(std::make_unique<SqliteTelemetryStore>([this] { return dir.path(); }));
    // Hides the fixture's member of the same name: inside this test, store is the counting one.
    // buffer() still uses the fixture's store, which has the same folder and so names the same
    // file.
    PassCountingStore& store = *counting;
    GatewayConfig config;
    config.baseUrl = server.baseUrl();
    config.clientId = QStringLiteral("id");
    config.clientSecret = QStringLiteral("secret");
    ThingsBoardService telemetry(std::move(counting), std::make_unique<GatewayClient>(config));
    auto settleAll = [&] {
        for (int i = 0; i < 200 && !telemetry.idle(); ++i)
            vc.clock.advance(Millis(0));
    };
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(503, Json::object()); });
    run(telemetry.initializeWithConsent(true));
    telemetry.recordDynamicData(sample("ZX1"), "ComCommunication");
    telemetry.observeBatteryInfo(batteryInfo());
    settleAll();
    ASSERT_EQ(server.requestsTo(kConnect).size(), 1u) << "the first attempt failed: the serial backs off for 5 s";
    // The counts are remembered and later compared, because the number of writes and passes up to
    // the first failure is not fixed by this test.
    const int writes = store.registrationWrites;
    EXPECT_GE(writes, 1);
    const int passes = store.passes;

    // Records of the same device: buffered, the registration not written again, no pass
    // while the back-off lasts.
    for (int i = 1; i <= 4; ++i) {
        // The current alternates between 1500 and 1000 mA. Each step of 500 mA is above the limit,
        // so the four samples all become records and make five with the first one.
        telemetry.recordDynamicData(sample("ZX1", 1000 + 500 * (i % 2)), "ComCommunication");
        settleAll();
    }
    EXPECT_EQ(buffer().count("telemetry_queue"), 5);
    EXPECT_EQ(store.registrationWrites, writes);
    EXPECT_EQ(store.passes, passes);
    EXPECT_EQ(server.requestsTo(kConnect).size(), 1u);

    // Once the back-off is over, the next record starts a pass that tries again.
    vc.clock.advance(Millis(5000));
    settleAll();
    // Counted after the wait has passed, so that the increase below comes from the next record and
    // not from the passing of time.
    const std::size_t connects = server.requestsTo(kConnect).size();
    telemetry.recordDynamicData(sample("ZX1", 1500), "ComCommunication");
    settleAll();
    EXPECT_GT(store.passes, passes);
    EXPECT_GT(server.requestsTo(kConnect).size(), connects);
    EXPECT_EQ(store.registrationWrites, writes) << "the buffer holds that registration already";

    // A changed device is a new registration, written once.
    DynamicData updated = sample("ZX1");
    updated.version.firmwareVersion = QStringLiteral("2.1");
    telemetry.recordDynamicData(updated, "ComCommunication");
    telemetry.observeBatteryInfo(batteryInfo());
    settleAll();
    EXPECT_EQ(store.registrationWrites, writes + 1);
    const SqliteRows stored = buffer().db->query(QStringLiteral("SELECT firmware_version FROM device_registration"));
    // Still one row, now with the new firmware: the new registration takes the place of the old
    // one for the same serial.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().text(QStringLiteral("firmware_version")), QStringLiteral("2.1"));
}

// A gateway whose certificate is refused: the log line of the failed pass names Qt's reason
// for the certificate, and nothing went to the unverified peer.
TEST_F(ThingsBoardServiceTest, TheLogOfAPassToAGatewayWithARefusedCertificateNamesTheReason)
{
    ScopedTrustedTestAuthority trusted;
    // The server shows a self-signed certificate, which the client has to refuse during the TLS
    // handshake, before an HTTP request can be sent.
    LoopbackHttpServer secure(QHostAddress(QHostAddress::LocalHost), test_tls::serverConfiguration(test_tls::selfSignedCertificate()));
    QTemporaryDir ownDir;
    auto storage = std::make_unique<SqliteTelemetryStore>([&] { return ownDir.path(); });
    SqliteTelemetryStore* ownStore = storage.get();
    ThingsBoardService refused(std::move(storage), std::make_unique<GatewayClient>(GatewayConfig{
                                                       .baseUrl = secure.baseUrl(), .clientId = "id", .clientSecret = "secret"}));
    run(ownStore->initialize());
    run(ownStore->saveDeviceRegistration(DeviceRegistration("OLD", "ZX-9", "1.0", "1.1", Json{{"cellCount", 4}})));
    // One waiting record gives the pass a reason to contact the gateway; with an empty buffer
    // there would be no failure to log.
    TelemetryBufferFile(ownStore->databasePath()).fill("OLD", 1, 1000);
    // Has to exist before the start, since the first pass may already fail there and write the
    // line.
    LogCapture log;
    run(refused.initializeWithConsent(true));
    run(refused.syncPendingTelemetry());
    for (int i = 0; i < 200 && !refused.idle(); ++i)
        vc.clock.advance(Millis(0));
    // The status is 0 because no HTTP answer came. The text must match the log message of the
    // service exactly up to "reason="; the reason itself is checked in the next line by one word
    // of it.
    EXPECT_TRUE(log.contains(QStringLiteral("ThingsBoard 同步失败: serial=OLD status=0 code=NETWORK_ERROR reason="))) << log.all().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("self-signed"))) << log.all().toStdString();
    EXPECT_TRUE(secure.requests().empty());
}
