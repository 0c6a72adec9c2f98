/*
 * Drives BmsModel against a simulated BMS on a virtual clock, so seconds of polling pass without
 * real waiting. After init the model polls on a timer, publishes what it read, and reads the
 * battery information when a poll brings a new identity; operations from the tests join the same
 * queue. The fixture collects the published signals, RecordingTelemetry the telemetry calls, and
 * the simulator the requests it received, and the tests compare these records. A test can check a
 * state between two clock steps. The model must be stopped before a transport it uses goes away.
 */
#include <gtest/gtest.h>

#include "model/bms_model/bms_model.h"
#include "model/bms_model/bms_model_telemetry.h"
#include "sim_standard_handlers.h"
#include "support/log_capture.h"
#include "support/sim_fixture.h"

namespace {

// What the device model told the telemetry service.
class RecordingTelemetry final : public BmsModelTelemetry {
public:
    // The two vectors grow together, so types[i] is the transport type of samples[i].
    void recordDynamicData(const DynamicData& data, const QString& type) override
    {
        samples.push_back(data);
        types.push_back(type);
    }
    void observeBatteryInfo(const BatteryInfo& info) override { batteryInfos.push_back(info); }
    void invalidateDeviceRegistration() override { ++invalidations; }
    void endDeviceSession() override { ++sessionEnds; }
    void saveOperationLog(const QString&, const Json& record, const QString& operation) override
    {
        logs.emplace_back(operation, record);
    }

    std::vector<QString> operations() const
    {
        std::vector<QString> names;
        for (const auto& [name, record] : logs)
            names.push_back(name);
        return names;
    }

    std::vector<DynamicData> samples;
    std::vector<QString> types;
    std::vector<BatteryInfo> batteryInfos;
    int invalidations = 0;
    int sessionEnds = 0;
    std::vector<std::pair<QString, Json>> logs;
};

// Requests of one poll, in sending order. The tests compare whole sequences, so adding or moving a
// request in the poll means changing this list.
const std::vector<int> kPollCodes = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0x6A, 0xA4};
// Requests of one battery information read, in sending order. There are seven, as many as in a
// poll.
const std::vector<int> kBatteryReadCodes = {0xAC, 0xA9, 0xAA, 0xAB, 0xB4, 0xB3, 0xB2};

class BmsModelTest : public SimFixture {
protected:
    BmsModelTest() : model(&telemetry)
    {
        installStandardHandlers(sim);
        QObject::connect(&model, &BmsModel::dynamicDataStream, &model,
                         [this](const DynamicData& data) { published.push_back(data); });
        QObject::connect(&model, &BmsModel::batteryInfoStream, &model,
                         [this](const BatteryInfo& info) { batteryInfos.push_back(info); });
    }
    // Stops the model while the vectors that its signals fill still exist. Members are destroyed
    // after this body, and those vectors go before the model.
    ~BmsModelTest() override { model.deinit(); }

    // Moves virtual time, by default 10 seconds at most, and tells whether the condition came
    // true. A test that needs the condition must assert the result.
    bool advanceUntil(const std::function<bool()>& pred, Millis limit = Millis(10000))
    {
        return vc.clock.advanceUntil(pred, limit);
    }
    // Attached, first poll published and its battery information read.
    void attachAndLoad()
    {
        // A failed ASSERT leaves this helper but not the calling test, which then goes on without
        // battery information.
        model.init(&transport);
        ASSERT_TRUE(advanceUntil([&] { return !batteryInfos.empty(); }));
    }
    std::vector<int> requestCodes() const
    {
        std::vector<int> codes;
        for (const auto& request : sim.requests())
            codes.push_back(request.code);
        return codes;
    }
    // Takes a request with a payload for a write; the polls and battery information reads send
    // none.
    bool anyWriteSent() const
    {
        for (const auto& request : sim.requests())
            if (!request.payload.empty())
                return true;
        return false;
    }
    static std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
    {
        std::vector<int> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    // Declared before the model, which gets its address. Members are built in this order and
    // destroyed in reverse, so the telemetry outlives the model.
    RecordingTelemetry telemetry;
    BmsModel model;
    std::vector<DynamicData> published;
    std::vector<BatteryInfo> batteryInfos;
};

// With supportsExtendedInfo false the lot number is filled in but not written, which the test of
// the published information relies on.
BatteryInfoWriteRequest writeRequest(const QString& bmsModel)
{
    BatteryInfoWriteRequest r;
    r.bmsModel = bmsModel;
    r.manufacturer = QStringLiteral("Maker");
    r.batteryModel = QStringLiteral("QV-1");
    r.productionTime = QStringLiteral("20250101");
    r.productionLotNumber = QStringLiteral("LOT-1");
    r.batterySerial = QStringLiteral("S-1");
    r.supportsExtendedInfo = false;
    return r;
}

} // namespace

TEST_F(BmsModelTest, AttachPollsPublishesAndReadsTheBatteryInformation)
{
    model.init(&transport);
    EXPECT_TRUE(model.isRunning());
    EXPECT_EQ(model.session(), 1);
    EXPECT_EQ(model.communicationType(), "SimLoopbackCommunication");
    // The session has started, but no virtual time has passed, so no poll has brought a board type
    // yet.
    EXPECT_FALSE(model.configAvailability().value());

    ASSERT_TRUE(advanceUntil([&] { return !published.empty(); }));
    EXPECT_EQ(published[0].serial, "ZWB-1234");
    ASSERT_EQ(telemetry.samples.size(), 1u);
    EXPECT_EQ(telemetry.types[0], "SimLoopbackCommunication");
    // The key joins serial number, hardware version, firmware version and board type. Later tests
    // change the serial number or a version to get another key.
    EXPECT_EQ(model.identityKey(), "ZWB-1234|1.2|3.5|3");
    EXPECT_EQ(model.configAvailability().value(), 3);
    // The battery information read is already pending when the first sample is out, and the
    // context stays empty until it ends.
    EXPECT_TRUE(model.loadingBatteryInfo());
    EXPECT_FALSE(model.configContext()) << "no battery information yet";

    ASSERT_TRUE(advanceUntil([&] { return !batteryInfos.empty(); }));
    EXPECT_EQ(batteryInfos[0].bmsModel, "ZW-BMS-16S");
    EXPECT_EQ(model.currentBatteryInfo(), batteryInfos[0]);
    ASSERT_EQ(telemetry.batteryInfos.size(), 1u);
    EXPECT_EQ(telemetry.operations(), std::vector<QString>{"bms.sessionBatteryInfo"}) << "polls are not logged";

    // Two more polls show that an unchanged key starts no second read: 7 + 7 + 7 + 7 = 28
    // requests.
    ASSERT_TRUE(advanceUntil([&] { return published.size() >= 3; }));
    EXPECT_EQ(requestCodes(), concat({kPollCodes, kBatteryReadCodes, kPollCodes, kPollCodes}));
    EXPECT_FALSE(model.loadingBatteryInfo());
    EXPECT_EQ(batteryInfos.size(), 1u) << "the same identity is not read again";

    auto context = model.configContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->sessionId, model.configSessionId());
    EXPECT_EQ(context->model, "ZW-BMS-16S");
    EXPECT_EQ(context->serialNumber, "ZWB-1234");
    EXPECT_EQ(context->boardType, 3);
    EXPECT_EQ(context->hardwareVersion, "1.2");
    EXPECT_EQ(context->softwareVersion, "3.5");
    EXPECT_EQ(context->capturedAt, *model.latestDataTime());
}

TEST_F(BmsModelTest, ANewIdentityInvalidatesAndRereadsTheBatteryInformation)
{
    attachAndLoad();
    const QString sessionBefore = model.configSessionId();
    const int invalidationsBefore = telemetry.invalidations;
    // The next poll reads 0x0306 as 3.6, so the key differs and the battery information is read
    // anew.
    sim.state().version.firmwareVersion = 0x0306;
    sim.state().batteryTexts.bmsModel = "ZW-BMS-NEW";

    ASSERT_TRUE(advanceUntil([&] { return batteryInfos.size() == 2; }));
    EXPECT_EQ(batteryInfos[1].bmsModel, "ZW-BMS-NEW");
    EXPECT_EQ(model.identityKey(), "ZWB-1234|1.2|3.6|3");
    EXPECT_EQ(telemetry.invalidations, invalidationsBefore + 1);
    // The configuration session is tied to the identity, so its id changes with the key.
    EXPECT_NE(model.configSessionId(), sessionBefore);
    EXPECT_EQ(telemetry.operations(), (std::vector<QString>{"bms.sessionBatteryInfo", "bms.sessionBatteryInfo"}));
}

TEST_F(BmsModelTest, WithoutConsentInitDoesNothing)
{
    // The gate must be set before init, which asks it and returns without starting a session.
    model.setConsentGate([] { return false; });
    model.init(&transport);
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(model.session(), 0);
    EXPECT_EQ(vc.clock.pendingCount(), 0u) << "no poll timer";
    vc.clock.advance(Millis(1000));
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(BmsModelTest, OperationsWhileDetachedEndCancelledAndNeverReachALaterBms)
{
    // Before the first attach: no transport at all.
    auto write = model.setBatteryInfo(writeRequest(QStringLiteral("EARLY")));
    auto read = model.getBatteryInfo(QStringLiteral("pack.readBatteryInfo"));
    auto identity = model.readIdentity(false);
    // The outcomes are ready with no clock step. A refused operation is not queued, so it cannot
    // run later on another BMS.
    EXPECT_TRUE(write.outcome().isReady() && write.outcome().value().isCancelled());
    EXPECT_TRUE(read.outcome().isReady() && read.outcome().value().isCancelled());
    EXPECT_TRUE(identity.outcome().isReady() && identity.outcome().value().isCancelled());
    EXPECT_TRUE(write.updates().isClosed());
    EXPECT_FALSE(model.loadingBatteryInfo());
    EXPECT_EQ(model.receivedFrameCount(), 0);

    // After a stop, then attached to another BMS.
    attachAndLoad();
    model.deinit();
    EXPECT_EQ(model.communicationType(), "");
    EXPECT_GT(model.receivedFrameCount(), 0) << "the last transport's count stays readable";
    auto late = model.setBatteryInfo(writeRequest(QStringLiteral("LATE")));
    EXPECT_TRUE(late.outcome().value().isCancelled());

    // A second BMS of its own, so its requests can be told from those of the first. Its transport
    // gets consent and a device list before it connects.
    BmsSimulator otherSim;
    installStandardHandlers(otherSim);
    SimLoopbackCommunication other(otherSim);
    other.setConsentGate([] { return true; });
    syncAwait(other.refreshDeviceList());
    DeviceInfo device;
    device.id = QStringLiteral("SIM");
    syncAwait(other.connect(device));
    model.init(&other);
    ASSERT_TRUE(advanceUntil([&] { return published.size() >= 3; }));
    // The transport is local to this test and is destroyed before the fixture's model, so the
    // model must let go of it here.
    model.deinit();

    EXPECT_FALSE(anyWriteSent());
    for (const auto& r : otherSim.requests())
        EXPECT_TRUE(r.payload.empty()) << "a request from before the attach reached the BMS";
    EXPECT_EQ(otherSim.state().batteryTexts.bmsModel, "ZW-BMS-16S");
    for (const auto& name : telemetry.operations())
        EXPECT_EQ(name, "bms.sessionBatteryInfo") << "no record of a refused operation";
}

TEST_F(BmsModelTest, AttachingAgainOrElsewhere)
{
    model.init(&transport);
    model.init(&transport);
    EXPECT_EQ(model.session(), 1) << "the same transport changes nothing";
    // Waits for the first request, so the change of transport hits a poll in the middle of an
    // action.
    ASSERT_TRUE(advanceUntil([&] { return !sim.requests().empty(); }));

    BmsSimulator otherSim;
    installStandardHandlers(otherSim);
    SimLoopbackCommunication other(otherSim);
    other.setConsentGate([] { return true; });
    syncAwait(other.refreshDeviceList());
    DeviceInfo device;
    device.id = QStringLiteral("SIM");
    syncAwait(other.connect(device));
    model.init(&other);
    EXPECT_EQ(model.session(), 3) << "a stop, then the new attach";
    EXPECT_EQ(telemetry.sessionEnds, 1);
    EXPECT_TRUE(model.isRunning());
    // The cancelled poll of the first attach keeps the queue busy until its action ends;
    // the new attach's ticks only re-arm meanwhile, then polls the new BMS.
    ASSERT_TRUE(advanceUntil([&] { return !published.empty(); }));
    EXPECT_EQ(sim.requests().size(), 1u) << "the cancelled poll stopped after its running action";
    // One whole poll, while the old BMS got just the first of its seven requests.
    EXPECT_EQ(otherSim.requests().size(), 7u);
    model.deinit(); // before the transport goes
}

TEST_F(BmsModelTest, AnOperationRunsAtTheNextTickBeforeThePoll)
{
    model.init(&transport);
    ASSERT_TRUE(advanceUntil([&] { return !sim.requests().empty(); })); // the first poll runs
    auto identity = model.readIdentity(false);
    ASSERT_TRUE(advanceUntil([&] { return published.size() >= 2; }));
    ASSERT_TRUE(identity.outcome().isReady());
    EXPECT_EQ(identity.outcome().value().result, "ZWB-1234");
    // The identity read, 0xA6, was queued during the first poll and the battery information read
    // at its end. They run in that order, and the second poll comes after both.
    EXPECT_EQ(requestCodes(), concat({kPollCodes, {0xA6}, kBatteryReadCodes, kPollCodes}));
    EXPECT_TRUE(model.configContext()) << "the same serial number changes nothing";
    EXPECT_EQ(telemetry.operations(), std::vector<QString>{"bms.sessionBatteryInfo"}) << "identity reads are not logged";
}

TEST_F(BmsModelTest, AnotherSerialFromTheIdentityReadForgetsTheDevice)
{
    attachAndLoad();
    // Ends just after a poll, so the identity read runs before the next poll can see the new
    // number.
    ASSERT_TRUE(advanceUntil([&] { return published.size() >= 2; }));
    sim.state().serialNumber = 999;
    auto identity = model.readIdentity(false);
    ASSERT_TRUE(advanceUntil([&] { return identity.outcome().isReady(); }));
    EXPECT_EQ(identity.outcome().value().result, "ZWB-999");
    // Dropped together, so that no data of the old device stands beside the new serial number. The
    // key is built again from the next poll.
    EXPECT_FALSE(model.latestDynamicData());
    EXPECT_FALSE(model.currentBatteryInfo());
    EXPECT_FALSE(model.configContext());
    EXPECT_FALSE(model.configAvailability().value());
    ASSERT_TRUE(advanceUntil([&] { return batteryInfos.size() == 2; })) << "read again after the next poll";
    EXPECT_EQ(model.identityKey(), "ZWB-999|1.2|3.5|3");
}

TEST_F(BmsModelTest, BlanksAroundThePolledSerialDoNotMakeTheIdentityReadAnotherDevice)
{
    sim.state().serialPrefix = " ZWB"; // the poll reads " ZWB-1234", the identity task trims
    attachAndLoad();
    ASSERT_TRUE(advanceUntil([&] { return published.size() >= 2; }));
    ASSERT_TRUE(model.currentBatteryInfo());
    auto identity = model.readIdentity(false);
    ASSERT_TRUE(advanceUntil([&] { return identity.outcome().isReady(); }));
    EXPECT_EQ(identity.outcome().value().result, "ZWB-1234");
    // The serial numbers are compared without the blanks around them, so both readings are one
    // device. A plain comparison would drop the data here.
    EXPECT_TRUE(model.latestDynamicData());
    EXPECT_TRUE(model.currentBatteryInfo()) << "the battery information of the same BMS stays";
    EXPECT_TRUE(model.configContext());
}

TEST_F(BmsModelTest, AWrittenBatteryInformationIsPublished)
{
    attachAndLoad();
    const QString session = model.configSessionId();
    // The comparison with ZW-BMS-16S ignores blanks and case, while the published text keeps them.
    auto sameModel = model.setBatteryInfo(writeRequest(QStringLiteral(" zw-bms-16s ")));
    ASSERT_TRUE(advanceUntil([&] { return sameModel.outcome().isReady(); }));
    ASSERT_TRUE(sameModel.outcome().value().succeeded());
    ASSERT_EQ(batteryInfos.size(), 2u);
    EXPECT_EQ(batteryInfos[1].bmsModel, " zw-bms-16s ") << "published as written";
    EXPECT_EQ(batteryInfos[1].productionLotNumber, "") << "not written without extended information";
    // The request does not set the pack information, so the earlier value is kept in what is
    // published.
    EXPECT_EQ(batteryInfos[1].batteryPackInfo, batteryInfos[0].batteryPackInfo);
    EXPECT_EQ(model.configSessionId(), session) << "the same model in another case and with blanks";

    auto otherModel = model.setBatteryInfo(writeRequest(QStringLiteral("OTHER-BMS")));
    ASSERT_TRUE(advanceUntil([&] { return otherModel.outcome().isReady(); }));
    EXPECT_NE(model.configSessionId(), session);
    EXPECT_EQ(model.currentBatteryInfo()->bmsModel, "OTHER-BMS");
    EXPECT_EQ(telemetry.batteryInfos.size(), 3u);
    ASSERT_EQ(telemetry.logs.back().first, "batteryInfo.write");
    EXPECT_EQ(telemetry.logs.back().second["status"], "completed");
    EXPECT_EQ(telemetry.logs.back().second["parameters"]["bmsModel"], "OTHER-BMS");
}

TEST_F(BmsModelTest, AReadOfAnEarlierIdentityIsDropped)
{
    attachAndLoad();
    // The first two polls give 2 * 7, the battery information read 7, and the third poll 1, so 22
    // requests. The third poll is past its first request but has not finished.
    ASSERT_TRUE(advanceUntil([&] { return sim.requests().size() == 2 * kPollCodes.size() + kBatteryReadCodes.size() + 1; }));
    // A poll is running; the pack host asks for the battery information, and the poll
    // brings a new identity.
    auto packRead = model.getBatteryInfo(QStringLiteral("pack.readBatteryInfo"));
    // Shown as 1.3. The running poll brings it, while the queued pack read still belongs to the
    // key with 1.2.
    sim.state().version.hardwareVersion = 0x0103;
    ASSERT_TRUE(advanceUntil([&] { return batteryInfos.size() == 2; }));
    ASSERT_TRUE(packRead.outcome().value().succeeded());
    EXPECT_EQ(model.identityKey(), "ZWB-1234|1.3|3.5|3");
    // The pack read was queued before the poll ended, so it runs first and is logged as a success.
    // The read for the new key follows.
    EXPECT_EQ(telemetry.operations(),
              (std::vector<QString>{"bms.sessionBatteryInfo", "pack.readBatteryInfo", "bms.sessionBatteryInfo"}));
    EXPECT_EQ(telemetry.batteryInfos.size(), 2u) << "the pack read of the earlier identity was not published";
}

TEST_F(BmsModelTest, ThePollLoopSurvivesFailuresAndStopsWhenTheDeviceIsLost)
{
    model.init(&transport);
    ASSERT_TRUE(advanceUntil([&] { return !published.empty(); }));
    // First no answers at all, then answers with too little data: two ways to fail, and neither
    // may end the polling.
    sim.faults().silent = true; // polls fail ...
    vc.clock.advance(Millis(5000));
    sim.clearFaults();
    sim.faultsFor(0xA0).truncateDataTo = 10; // ... and end as "unexpected"
    vc.clock.advance(Millis(3000));
    const auto before = published.size();
    sim.clearFaults();
    ASSERT_TRUE(advanceUntil([&] { return published.size() > before; })) << "polling resumed";
    EXPECT_TRUE(model.isRunning());

    // The transport loses its device while a task runs: the model stops after that task.
    ASSERT_TRUE(advanceUntil([&] { return model.scheduler().isRunning(); }));
    syncAwait(transport.disconnect(*transport.deviceTable().find(QStringLiteral("SIM"))));
    EXPECT_TRUE(model.isRunning());
    ASSERT_TRUE(advanceUntil([&] { return !model.isRunning(); }, Millis(3000)));
    EXPECT_EQ(telemetry.sessionEnds, 1);
    // Stopping also drops the last sample, unlike a silent BMS, whose values stay.
    EXPECT_FALSE(model.latestDynamicData());
}

TEST_F(BmsModelTest, ASilentBmsIsToldAfterItsPollsOfAFewSecondsFailedAndLoggedOnce)
{
    LogCapture log;
    std::vector<bool> changes;
    QObject::connect(&model, &BmsModel::answeringChanged, &model, [&](bool on) { changes.push_back(on); });
    // Connected before init, so the first change, to live, is recorded too. The detached state
    // from before is no change and is not in the list.
    std::vector<LiveDataState> states;
    QObject::connect(&model, &BmsModel::liveDataStateChanged, &model, [&](LiveDataState s) { states.push_back(s); });
    EXPECT_EQ(model.liveDataState(), LiveDataState::detached) << "nothing attached yet";
    model.init(&transport);
    EXPECT_EQ(model.liveDataState(), LiveDataState::live);
    ASSERT_TRUE(advanceUntil([&] { return !published.empty(); }));
    EXPECT_TRUE(model.answering());

    sim.faults().silent = true;
    // The silence can begin in the middle of a poll, so the wait may be longer than
    // kUnansweredAfter but not shorter.
    const qint64 silentFrom = vc.clock.steadyMs();
    ASSERT_TRUE(advanceUntil([&] { return !model.answering(); }));
    EXPECT_GE(vc.clock.steadyMs() - silentFrom, BmsModel::kUnansweredAfter.count()) << "not before the few seconds";
    EXPECT_GE(model.failedPolls(), 2);
    EXPECT_TRUE(model.latestDynamicData()) << "the last values stay, the views mark them stale";
    // More polls fail in this time, but neither the signal nor the log line comes again.
    vc.clock.advance(Millis(10000));
    EXPECT_EQ(changes, std::vector<bool>{false}) << "told once";
    const auto failureLines = std::count_if(log.lines.begin(), log.lines.end(),
                                            [](const QString& l) { return l.contains(QLatin1String("poll failed")); });
    EXPECT_EQ(failureLines, 1) << "a failing poll is logged once, then counted: " << model.failedPolls() << " polls";
    EXPECT_GT(model.failedPolls(), 10);

    const auto before = published.size();
    sim.clearFaults();
    ASSERT_TRUE(advanceUntil([&] { return published.size() > before; }));
    EXPECT_TRUE(model.answering()) << "the next poll that succeeds ends it";
    EXPECT_EQ(model.failedPolls(), 0);
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    EXPECT_TRUE(log.contains(QStringLiteral("answers again after")));

    // Silent again, then stopped: a stopped model is not a silent BMS, but what it published
    // is no more live than a silent one's.
    sim.faults().silent = true;
    ASSERT_TRUE(advanceUntil([&] { return !model.answering(); }));
    // Stops while the BMS is silent. answering() goes back to true, so the live data state, now
    // detached, is what tells that the published values are old.
    model.deinit();
    EXPECT_TRUE(model.answering());
    EXPECT_EQ(model.liveDataState(), LiveDataState::detached);
    model.deinit();
    using S = LiveDataState;
    EXPECT_EQ(states, (std::vector<S>{S::live, S::unanswered, S::live, S::unanswered, S::detached})) << "each change once";
}

TEST_F(BmsModelTest, DeinitAndWaitWaitsForTheRunningTask)
{
    vc.clock.run(model.deinitAndWait()); // nothing runs: returns at once
    model.init(&transport);
    ASSERT_TRUE(advanceUntil([&] { return !sim.requests().empty(); }));
    bool done = false;
    // The lambda captures by reference, and the coroutine uses those captures after it was
    // suspended. waiter must therefore live until the task ends; a temporary lambda would leave
    // them dangling.
    auto waiter = [&]() -> QCoro::Task<void> {
        co_await model.deinitAndWait();
        done = true;
    };
    // The task runs at once up to its first wait, so the model is already stopped here although
    // done is still false.
    auto wait = waiter();
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(done) << "the cancelled poll is still in its action";
    vc.clock.run(std::move(wait));
    EXPECT_TRUE(done);
    EXPECT_FALSE(model.scheduler().isRunning());
    EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_F(BmsModelTest, RestartOperationsForgetTheDeviceOnSuccessAndAreLogged)
{
    // Refused at once and not logged, as an operation that did not run leaves no record.
    EXPECT_TRUE(model.setBmsReset().outcome().value().isCancelled()) << "nothing attached yet";
    EXPECT_TRUE(telemetry.logs.empty());
    attachAndLoad();

    struct Case {
        const char* operation;
        std::function<std::function<bool()>()> start; // submits; then tells whether it succeeded
        bool forgets;
        std::uint32_t restarts;
    };
    // The operations return handles of different types. Wrapping them in a function that gives
    // bool lets one table hold them, and the copied handle stays usable after start returns.
    const auto succeededOnce = [this](auto handle) {
        return std::function<bool()>([this, handle] {
            if (!advanceUntil([&] { return handle.outcome().isReady(); }))
                return false;
            return handle.outcome().value().succeeded();
        });
    };
    // The order matters: config.download writes 1, 2 at 0x10, and the upload after it reads the
    // same place. Writing the RAM restarts the BMS and makes the model forget it; reading does
    // neither.
    const std::vector<Case> cases = {
        {"ctrl.reset", [&] { return succeededOnce(model.setBmsReset()); }, true, 1},
        {"ctrl.factoryReset", [&] { return succeededOnce(model.setBmsFactoryReset(QStringLiteral("ctrl.factoryReset"))); },
         true, 1},
        {"config.download",
         [&] { return succeededOnce(model.setBmsRam(0x10, 2, Bytes{1, 2}, QStringLiteral("config.download"))); }, true, 1},
        {"config.upload", [&] { return succeededOnce(model.getBmsRam(0x10, 2, QStringLiteral("config.upload"))); }, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        sim.state().restartCount = 0;
        const int invalidationsBefore = telemetry.invalidations;
        auto succeeded = c.start();
        ASSERT_TRUE(succeeded());
        EXPECT_EQ(telemetry.invalidations - invalidationsBefore, c.forgets ? 1 : 0);
        EXPECT_EQ(sim.state().restartCount, c.restarts);
        ASSERT_FALSE(telemetry.logs.empty());
        EXPECT_EQ(telemetry.logs.back().first, c.operation);
        EXPECT_EQ(telemetry.logs.back().second["status"], "completed");
        EXPECT_TRUE(model.isRunning()) << "a restart is no disconnection";
        // The BMS answers the polls again and its battery information is read anew.
        const std::size_t infos = batteryInfos.size();
        // After a restart the battery information must be back before the next case counts its
        // invalidations. The upload forgets nothing, so its condition holds at once.
        ASSERT_TRUE(advanceUntil([&] { return !c.forgets || batteryInfos.size() > infos; }));
    }
    // The upload came last and started no new battery information read, so its record is still the
    // last one.
    EXPECT_EQ(telemetry.logs.back().second["result"]["data"], "[0x01, 0x02]") << "the upload reads what was written";
}

TEST_F(BmsModelTest, EveryOtherOperationRunsUnderItsNameAndIsLogged)
{
    attachAndLoad();
    const std::size_t logsBefore = telemetry.logs.size();
    std::vector<std::function<bool()>> succeeded;
    // Hides the type of the handle behind a function, as above, but does not wait, so the
    // operations pile up in the queue.
    const auto track = [&](auto handle) {
        succeeded.push_back([handle] { return handle.outcome().isReady() && handle.outcome().value().succeeded(); });
    };
    const QDateTime clock = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9));
    // Eleven operations are submitted with no clock step between them, so the order of their
    // records shows the order of the queue.
    track(model.getBmsLogs(0, 10, QStringLiteral("log.refresh")));
    track(model.clearBmsLogs());
    track(model.setBmsSerial(QStringLiteral("QV"), 42));
    track(model.setBmsTimeCalibration(clock, QStringLiteral("ctrl.timeCalibration")));
    track(model.setBmsCurrentCalibration(0, QStringLiteral("ctrl.currentOffset")));
    track(model.setBmsFeatures(0x21));
    track(model.getBmsFeatures());
    track(model.getBmsIotIdentity());
    track(model.getBmsCustomFunction(3));
    track(model.getBmsGpsSatellites());
    track(model.getBmsIotStatus());
    ASSERT_TRUE(advanceUntil([&] {
        return std::all_of(succeeded.begin(), succeeded.end(), [](const auto& done) { return done(); });
    }));
    std::vector<QString> names;
    // The new serial number changes the identity, so a poll may start a battery information read
    // among these operations. Its record is left out here.
    for (std::size_t i = logsBefore; i < telemetry.logs.size(); ++i)
        if (telemetry.logs[i].first != "bms.sessionBatteryInfo")
            names.push_back(telemetry.logs[i].first);
    EXPECT_EQ(names, (std::vector<QString>{"log.refresh", "log.clear", "ctrl.serialNumber", "ctrl.timeCalibration",
                                           "ctrl.currentOffset", "pack.features.write", "pack.features.read",
                                           "pack.iotIdentity", "pack.customFunction", "pack.gpsSatellites",
                                           "pack.iotStatus"}))
        << "in submission order, each under its own name";
    // A successful outcome shows just the answer, so the simulator's own state is checked to see
    // that the writes arrived.
    EXPECT_TRUE(sim.state().log.empty());
    EXPECT_EQ(sim.state().serialNumber, 42u);
    EXPECT_EQ(sim.state().featureWord, 0x21u);
    EXPECT_TRUE(model.isRunning());
}
