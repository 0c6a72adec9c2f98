// The production station's model on real parts: the device model polling a simulated BMS,
// the real write-and-verify task, the real script engine for the rules and a real
// preference file; in virtual time.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/work_teardown.h"
#include "core/key_value_store.h"
#include "fakes/null_bms_model_telemetry.h"
#include "model/bms_model/bms_model.h"
#include "sim_handler_support.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"
#include "view_model/battery_info_write_view_model.h"
#include "support/qstring_printer.h"

namespace {
using F = BatteryInfoWriteField;

// One pack label: every value behind its own tag.
QString label(int pack)
{
    // One arg() call fills all three places. Keep pack to a single digit: 1 gives the date
    // 20251201, whereas 10 would give nine characters, one more than the field takes.
    return QStringLiteral("BMS:QV-BMS-A;MFR:QuorvaneCo;MODEL:QV-48V;DATE:2025120%1;LOT:L-0%1;SN:PACK-000%1")
        .arg(pack);
}

// A script engine slowed down on purpose: each script rule first waits a second, in which
// the device model goes on polling, and then hears the BMS's battery information again.
QCoro::Task<QString> slowScript(std::shared_ptr<const BatteryScanScriptRunner> engine, BmsModel* bms, QString script,
                                QString input)
{
    // The engine is a by-value parameter, so the coroutine keeps it alive across this wait. The
    // wait is in virtual time, in which the polls go on.
    co_await sleepFor(Millis(1000));
    // Asked for after the wait, so what is sent out again is what the device model holds by then.
    if (const std::optional<BatteryInfo> info = bms->currentBatteryInfo())
        Q_EMIT bms->batteryInfoStream(*info);
    co_return co_await engine->evaluate(std::move(script), std::move(input));
}

// Joins the station's model to a device model that polls the simulated BMS. Readings reach the
// station through the device model's signals, and writes go back through a callback that records
// each request on the way. The usual order is make(), then attach(), because the serial is learned
// from a live sample; scan() and write() then run one operation to its end in virtual time.
// Results are checked in the model, in the recorded requests and in what the simulator has stored.
class BatteryInfoWriteModelTest : public SimFixture {
protected:
    BatteryInfoWriteModelTest() : store(dir.filePath(QStringLiteral("preferences.ini")))
    {
        // Installed before any test can start the device model, so its first poll already finds
        // handlers.
        installStandardHandlers(sim);
    }
    ~BatteryInfoWriteModelTest() override
    {
        // The station goes first, since its callbacks refer to the device model. Polling is then
        // stopped and waited out while the simulator and the transport of the base class still
        // exist.
        model.reset();
        stopAndWaitOut(bms);
    }

    // Rules that end get room for a busy machine, where an engine's start alone can take a
    // good part of a second; only the runaway rule's test works with the product's limit.
    static constexpr std::chrono::milliseconds kRoomyLimit{60000};
    void make(std::shared_ptr<const BatteryScanRuleParser> parser =
                  std::make_shared<const BatteryScanRuleParser>(kRoomyLimit))
    {
        // May be called again within a test. The new model is then built before the assignment
        // destroys the old one.
        model = std::make_unique<BatteryInfoWriteViewModel>(BatteryInfoWriteViewModel::Collaborators{
            .writer =
                [this](BatteryInfoWriteRequest request) {
                    // Copied before the move in the next statement, so requests holds just what
                    // the station handed over, whatever the device model makes of it.
                    requests.push_back(request);
                    return bms.setBatteryInfo(std::move(request));
                },
            .running = [this] { return bms.isRunning(); },
            .currentBatteryInfo = [this] { return bms.currentBatteryInfo(); },
            .dynamicData =
                [this](QObject* receiver, std::function<void(const DynamicData&)> handler) {
                    // With the receiver as context, Qt drops the connection when the receiver is
                    // destroyed, and no handler runs on a model that is gone.
                    return QObject::connect(&bms, &BmsModel::dynamicDataStream, receiver, std::move(handler));
                },
            .batteryInfo =
                [this](QObject* receiver, std::function<void(const BatteryInfo&)> handler) {
                    return QObject::connect(&bms, &BmsModel::batteryInfoStream, receiver, std::move(handler));
                },
            .store = &store,
            .parser = std::move(parser),
        });
        // The preference file answers without suspending, so loading is over when init() returns
        // and the tests can set rules straight away.
        const SharedFuture<bool> done = model->init();
        ASSERT_TRUE(done.isReady());
    }
    // Attached, the serial and the battery information known.
    void attach()
    {
        bms.init(&transport);
        // Waits for both, because they are held by different objects: the station knows the
        // serial, the device model the battery information.
        ASSERT_TRUE(vc.clock.advanceUntil(
            [&] { return !model->serial().isEmpty() && bms.currentBatteryInfo().has_value(); }, Millis(10000)));
        settle();
    }
    void settle() { vc.clock.advance(Millis(250)); }
    void setRules()
    {
        // Four rules are patterns whose first group is the value; two are scripts, with the prefix
        // once in lower and once in upper case, as both must work. A test that counts script runs
        // relies on there being two.
        model->setRule(F::bmsModel, QStringLiteral("BMS:([^;]+)"));
        model->setRule(F::manufacturer, QStringLiteral("js:input.split(';')[1].split(':')[1]"));
        model->setRule(F::batteryModel, QStringLiteral("MODEL:([\\w.-]+)"));
        model->setRule(F::productionTime, QStringLiteral("DATE:(\\d{8})"));
        model->setRule(F::productionLotNumber, QStringLiteral("LOT:([^;]+)"));
        model->setRule(F::batterySerial, QStringLiteral("JS:input.match(/SN:([^;]+)/)[1]"));
    }
    bool scan(const QString& text) { return vc.clock.run(model->processScan(text)); }
    bool write(bool automatic = false) { return vc.clock.run(model->write(automatic)); }
    // Another BMS on the same line: the next poll brings its serial.
    void swapPack(std::uint32_t serialNumber)
    {
        sim.state().serialNumber = serialNumber;
        // The simulated number becomes the serial with a prefix: 1235 is awaited as "ZWB-1235".
        const QString expected = QStringLiteral("ZWB-") + QString::number(serialNumber);
        // The new serial alone is not enough: the device model may still be reading the new pack's
        // battery information at that point.
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return model->serial() == expected && bms.currentBatteryInfo(); },
                                          Millis(10000)));
        settle();
    }
    std::size_t writesSent() const
    {
        std::size_t n = 0;
        // A read request has no payload and a write carries the text, so counting the requests
        // with a payload counts the writes. Clear the log first if earlier writes must not count.
        for (const auto& r : sim.requests())
            n += r.payload.empty() ? 0 : 1;
        return n;
    }
    // Refers to the simulator's live state; take a copy to compare with what was there before a
    // write.
    const SimBatteryTexts& stored() const { return sim.state().batteryTexts; }

    // The directory comes before the store that keeps its file in it, and is therefore removed
    // after the store is gone. The device model likewise comes before the station built on it.
    QTemporaryDir dir;
    QSettingsKeyValueStore store;
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    std::vector<BatteryInfoWriteRequest> requests;
    std::unique_ptr<BatteryInfoWriteViewModel> model;
};
} // namespace

TEST_F(BatteryInfoWriteModelTest, AScanIsSplitWrittenAndVerifiedAndTheNextPackFollows)
{
    make();
    attach();
    EXPECT_TRUE(model->supportsExtendedInfo());
    EXPECT_EQ(model->valueFor(F::batteryModel), "QV-48V100AH") << "prefilled from the BMS";
    setRules();

    // All six values must come out of this one text, by pattern or by script, before anything is
    // written.
    ASSERT_TRUE(scan(label(1) + QStringLiteral("\r\n")));
    EXPECT_EQ(model->status(), BatteryInfoWriteStatus::ready);
    EXPECT_EQ(model->lastScan(), label(1)) << "the scanner's Enter is dropped";
    EXPECT_EQ(model->valueFor(F::bmsModel), "QV-BMS-A");
    EXPECT_EQ(model->valueFor(F::manufacturer), "QuorvaneCo");
    EXPECT_EQ(model->valueFor(F::batteryModel), "QV-48V");
    EXPECT_EQ(model->valueFor(F::productionTime), "20251201");
    EXPECT_EQ(model->valueFor(F::productionLotNumber), "L-01");
    EXPECT_EQ(model->valueFor(F::batterySerial), "PACK-0001");

    ASSERT_TRUE(write());
    EXPECT_EQ(model->status(), BatteryInfoWriteStatus::succeeded);
    EXPECT_FALSE(model->progress());
    // Read from the simulator rather than from the model, so this shows what really arrived at the
    // BMS.
    EXPECT_EQ(stored().bmsModel, "QV-BMS-A");
    EXPECT_EQ(stored().manufacturer, "QuorvaneCo");
    EXPECT_EQ(stored().productionTime, "20251201");
    EXPECT_EQ(stored().batterySerial, "PACK-0001");
    ASSERT_EQ(model->history().size(), 1);
    EXPECT_EQ(model->history()[0].serial, "ZWB-1234");
    EXPECT_EQ(model->history()[0].scan, label(1));
    EXPECT_TRUE(model->history()[0].succeeded);

    // The next pack, with automatic writing: one scan does it all.
    vc.clock.run(model->setAutoWrite(true));
    EXPECT_EQ(store.getBool(BatteryInfoWriteViewModel::kAutoWriteKey), true);
    // The swap also has to clear what the first scan filled in, or the first label's battery
    // serial would be offered for the second pack.
    swapPack(1235);
    EXPECT_EQ(model->valueFor(F::batterySerial), QString::fromStdString(stored().batterySerial))
        << "a new device's values come from that device";
    // With automatic writing on, true means parsed, written and verified.
    ASSERT_TRUE(scan(label(2)));
    EXPECT_EQ(stored().batterySerial, "PACK-0002");
    EXPECT_EQ(stored().productionLotNumber, "L-02");
    ASSERT_EQ(model->history().size(), 2);
    // The newest entry comes first, so the first pack has moved to index 1.
    EXPECT_EQ(model->history()[0].serial, "ZWB-1235");
    EXPECT_EQ(model->history()[1].serial, "ZWB-1234");

    // The rules were stored once the typing had settled, all six in field order.
    EXPECT_EQ(store.getString(BatteryInfoWriteViewModel::kRulesKey).value_or(QString()),
              QStringLiteral(R"x({"manufacturer":"js:input.split(';')[1].split(':')[1]","batteryModel":"MODEL:([\\w.-]+)",)x"
                             R"x("productionTime":"DATE:(\\d{8})","bmsModel":"BMS:([^;]+)","productionLotNumber":"LOT:([^;]+)",)x"
                             R"x("batterySerial":"JS:input.match(/SN:([^;]+)/)[1]"})x"));
}

TEST_F(BatteryInfoWriteModelTest, AnAutomaticWriteTakesExactlyTheScannedValuesWhateverLandsWhileTheRulesRun)
{
    // The device model knows the BMS already; the station's model hears of its serial and
    // of its extended fields only from the next poll, which lands while the rules run.
    bms.init(&transport);
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return bms.currentBatteryInfo().has_value(); }, Millis(10000)));
    // A copy, since the device model replaces its information as it goes on polling.
    const BatteryInfo held = *bms.currentBatteryInfo();
    auto engine = std::make_shared<const BatteryScanScriptRunner>(kRoomyLimit);
    int scripts = 0;
    // The parser runs scripts through this function, which adds the delay and counts them.
    // Patterns do not pass through here.
    make(std::make_shared<const BatteryScanRuleParser>([&, engine](QString script, QString input) {
        ++scripts;
        return slowScript(engine, &bms, std::move(script), std::move(input));
    }));
    ASSERT_TRUE(model->serial().isEmpty());
    ASSERT_FALSE(model->supportsExtendedInfo());
    // No signal has reached the station yet, so this value was fetched through the callback while
    // the model was being set up.
    EXPECT_EQ(model->valueFor(F::productionLotNumber), held.productionLotNumber) << "prefilled from the BMS";
    setRules();
    vc.clock.run(model->setAutoWrite(true));

    // When the scan starts, the serial is unknown and only the basic fields are active. The two
    // script rules wait a second each, so polls bring the serial and the extended fields in
    // between, and each script sends out the BMS's old values again. The write must still use the
    // label's values for all six fields.
    ASSERT_TRUE(scan(label(1)));
    EXPECT_EQ(model->status(), BatteryInfoWriteStatus::succeeded);
    // One script is the manufacturer's and the other the battery serial's, an extended field that
    // was not yet active when the scan began.
    EXPECT_EQ(scripts, 2) << "the battery serial's script rule ran too";
    ASSERT_EQ(requests.size(), 1u);
    const BatteryInfoWriteRequest& sent = requests[0];
    EXPECT_TRUE(sent.supportsExtendedInfo);
    EXPECT_EQ(sent.bmsModel, "QV-BMS-A");
    EXPECT_EQ(sent.manufacturer, "QuorvaneCo");
    EXPECT_EQ(sent.batteryModel, "QV-48V");
    EXPECT_EQ(sent.productionTime, "20251201");
    EXPECT_EQ(sent.productionLotNumber, "L-01") << "not the lot number the BMS held";
    EXPECT_EQ(sent.batterySerial, "PACK-0001") << "not the battery serial the BMS held";
    EXPECT_EQ(stored().productionLotNumber, "L-01");
    EXPECT_EQ(stored().batterySerial, "PACK-0001");
    ASSERT_EQ(model->history().size(), 1);
    EXPECT_EQ(model->history()[0].serial, "ZWB-1234");
}

TEST_F(BatteryInfoWriteModelTest, InvalidValuesAreRefusedBeforeAnythingIsWritten)
{
    make();
    attach();
    struct Case {
        F field;
        QString value;
        const char* error; // nullptr: valid
    };
    // The limits are tried from both sides: 8 bytes pass and 9 fail for the production time, 24
    // pass and 25 fail for the manufacturer. An empty value is valid, and so are dot, underscore,
    // colon, slash and hyphen.
    const Case cases[] = {
        {F::bmsModel, QStringLiteral("QV BMS"), "Unsupported character"},
        {F::manufacturer, QStringLiteral("Maker,Two"), "Unsupported character"},
        {F::batteryModel, QString::fromUtf8("电池"), "Unsupported character"},
        {F::batterySerial, QStringLiteral("SN\"1"), "Unsupported character"},
        {F::productionTime, QStringLiteral("20250101"), nullptr},
        {F::productionTime, QStringLiteral("202501011"), "Maximum 8 bytes"},
        {F::manufacturer, QString(24, QLatin1Char('M')), nullptr},
        {F::manufacturer, QString(25, QLatin1Char('M')), "Maximum 24 bytes"},
        {F::productionLotNumber, QString(25, QLatin1Char('L')), "Maximum 24 bytes"},
        {F::batteryModel, QString(), nullptr},
        {F::bmsModel, QStringLiteral("a.b_c:d/e-F9"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // Every field gets a valid value first, so the one under test is the only possible cause
        // of a refusal. "OK1" passes as a production time too: length and characters are checked
        // there, not the form of a date.
        for (F f : {F::manufacturer, F::batteryModel, F::productionTime, F::bmsModel, F::productionLotNumber, F::batterySerial})
            model->setValue(f, QStringLiteral("OK1"));
        model->setValue(c.field, c.value);
        // Drops the polls and the writes of earlier cases, so the count below belongs to this
        // write alone.
        sim.clearLog();
        const bool written = write();
        EXPECT_EQ(written, c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(model->errorFor(c.field), QString::fromUtf8(c.error));
            EXPECT_EQ(model->failureCode(), "batteryInfo.input.invalid");
            EXPECT_EQ(model->failureMessage(), "Battery information contains invalid values");
            EXPECT_EQ(writesSent(), 0u) << "nothing reaches the BMS";
        } else {
            EXPECT_TRUE(model->errors().empty());
        }
    }
    // Typing into a field removes its error.
    model->setValue(F::manufacturer, QString(25, QLatin1Char('M')));
    EXPECT_FALSE(write());
    model->setValue(F::manufacturer, QStringLiteral("M"));
    EXPECT_FALSE(model->errorFor(F::manufacturer));
    // The four valid cases of the table are the entries. The refused ones, and the refused write
    // just above, leave none.
    EXPECT_EQ(model->history().size(), 4) << "only writes that were submitted leave an entry";
}

TEST_F(BatteryInfoWriteModelTest, ARuleFailsOnlyItsFieldAndKeptValuesAreValidatedToo)
{
    // Set before attaching, so that the first read brings this text in as the prefilled
    // manufacturer.
    sim.state().batteryTexts.manufacturer = "Quorvane Energy";
    // Uses the product's own time limit, because the endless script below ends only when the limit
    // cuts it off.
    make(std::make_shared<const BatteryScanRuleParser>(BatteryScanScriptRunner::kDefaultTimeLimit));
    attach();
    // Five rules, of which one succeeds and four fail in different ways: no match, a script that
    // never ends, an empty script and a script that throws.
    model->setRule(F::bmsModel, QStringLiteral("BMS:([^;]+)"));
    model->setRule(F::batteryModel, QStringLiteral("NOPE:(\\w+)"));
    model->setRule(F::productionTime, QStringLiteral("js:while (true) {}"));
    model->setRule(F::productionLotNumber, QStringLiteral("js:"));
    model->setRule(F::batterySerial, QStringLiteral("js:missing.value"));
    // The manufacturer has no rule: it keeps what this BMS holds, "Quorvane Energy", whose
    // blank is not allowed.
    EXPECT_FALSE(scan(label(3)));
    EXPECT_EQ(model->status(), BatteryInfoWriteStatus::failed);
    EXPECT_EQ(model->failureCode(), "batteryInfo.scan.parse");
    EXPECT_EQ(model->failureMessage(), "One or more scan rules failed");
    EXPECT_EQ(model->valueFor(F::bmsModel), "QV-BMS-A") << "the other fields go on";
    EXPECT_EQ(model->errorFor(F::batteryModel), "No match");
    EXPECT_EQ(model->valueFor(F::batteryModel), "") << "a failed rule leaves its field empty";
    EXPECT_EQ(model->errorFor(F::productionTime),
              BatteryScanScriptRunner::timeLimitMessage(BatteryScanScriptRunner::kDefaultTimeLimit));
    EXPECT_EQ(model->errorFor(F::productionLotNumber), "JavaScript rule is empty");
    EXPECT_TRUE(model->errorFor(F::batterySerial)->startsWith(QStringLiteral("ReferenceError")));
    EXPECT_EQ(model->valueFor(F::manufacturer), "Quorvane Energy");
    // The value was not touched by the scan, but it would be written along with the others, so it
    // is validated as well.
    EXPECT_EQ(model->errorFor(F::manufacturer), "Unsupported character");
    EXPECT_FALSE(model->errorFor(F::bmsModel));
    EXPECT_TRUE(model->history().isEmpty());

    // Nothing but line ends is no scan.
    EXPECT_FALSE(scan(QStringLiteral("\r\n\n")));
    EXPECT_EQ(model->lastScan(), label(3));
}

TEST_F(BatteryInfoWriteModelTest, TheSimulatedBmsValuesAreWrittenAsTheyWereRead)
{
    make();
    attach();
    // A copy, because stored() refers to state that the write below changes. The table after it
    // points into this copy.
    const SimBatteryTexts before = stored();
    const std::pair<F, const std::string*> read[] = {
        {F::bmsModel, &before.bmsModel},         {F::manufacturer, &before.manufacturer},
        {F::batteryModel, &before.batteryModel}, {F::productionTime, &before.productionTime},
        {F::productionLotNumber, &before.productionLotNumber}, {F::batterySerial, &before.batterySerial}};
    for (const auto& [field, text] : read)
        EXPECT_EQ(model->valueFor(field).toStdString(), *text) << "prefilled: " << int(field);

    // Nothing is typed or scanned here, so a refusal would mean that the rules for input do not
    // accept what the BMS itself delivers.
    EXPECT_TRUE(write()) << model->failureCode().value_or(QString()).toStdString();
    EXPECT_EQ(model->status(), BatteryInfoWriteStatus::succeeded);
    for (const auto& [field, text] : read)
        EXPECT_FALSE(model->errorFor(field)) << int(field);
    EXPECT_EQ(stored().manufacturer, before.manufacturer);
    EXPECT_EQ(stored().batterySerial, before.batterySerial);
}

TEST_F(BatteryInfoWriteModelTest, ABasicDeviceParsesAndValidatesFourFieldsButTheRequestCarriesAllSix)
{
    // Cleared before attaching, so that the device presents itself without the extended fields
    // from its first answer on.
    sim.state().version.featureBits = 0x00;
    make();
    attach();
    EXPECT_FALSE(model->supportsExtendedInfo());
    EXPECT_EQ(model->activeFields().size(), 4);
    setRules();
    // This script would put an error on its field if it ran, so the clean result below shows that
    // rules of inactive fields are skipped.
    model->setRule(F::productionLotNumber, QStringLiteral("js:throw 'never run'"));
    // The blanks would fail validation in an active field. Here the value must pass unchecked and
    // still travel in the request.
    model->setValue(F::batterySerial, QStringLiteral("kept as typed"));
    ASSERT_TRUE(scan(label(4)));
    EXPECT_FALSE(model->errorFor(F::productionLotNumber));
    EXPECT_FALSE(model->errorFor(F::batterySerial));
    sim.clearLog();
    ASSERT_TRUE(write());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].supportsExtendedInfo);
    EXPECT_EQ(requests[0].batterySerial, "kept as typed");
    EXPECT_EQ(requests[0].bmsModel, "QV-BMS-A");
    // One write for each of the four active fields. The lot number and the battery serial are in
    // the request but are not sent to the BMS.
    EXPECT_EQ(writesSent(), 4u);
}

TEST_F(BatteryInfoWriteModelTest, AutomaticWritesSkipAScanAlreadyWrittenToThisDevice)
{
    make();
    attach();
    setRules();
    vc.clock.run(model->setAutoWrite(true));
    ASSERT_TRUE(scan(label(5)));
    // Automatic writing keeps apart what was written to which device: the same text is refused for
    // the same serial only.
    EXPECT_FALSE(scan(label(5)));
    EXPECT_EQ(model->failureCode(), "batteryInfo.write.duplicate");
    EXPECT_EQ(model->failureMessage(), "This scan was already written to the current device");
    EXPECT_EQ(model->history().size(), 1);
    EXPECT_TRUE(write()) << "the operator's own write is never a duplicate";
    swapPack(4321);
    EXPECT_TRUE(scan(label(5))) << "the same label on another pack";
    // The first scan, the operator's own write and the scan on the other pack make three; the
    // refused duplicate adds nothing.
    EXPECT_EQ(model->history().size(), 3);
}

TEST_F(BatteryInfoWriteModelTest, ADeviceChangeDuringTheWriteCancelsItAndIsReportedAsSuch)
{
    make();
    attach();
    setRules();
    ASSERT_TRUE(scan(label(6)));
    bool done = false;
    bool result = true;
    // The captures live in this lambda object and not in the coroutine, so it is kept in a
    // variable that outlives the task instead of being called on the spot.
    auto writing = [&]() -> QCoro::Task<void> {
        result = co_await model->write();
        done = true;
    };
    auto task = writing();
    // Stops the clock in the middle of the write, before its requests have been answered, so the
    // changes below meet an operation under way.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return model->status() == BatteryInfoWriteStatus::writing; }));
    EXPECT_TRUE(model->isBusy());
    EXPECT_FALSE(scan(label(7))) << "single-flight";
    // Sent by hand as a copy of the latest sample with another serial. The simulator itself is not
    // changed, so the write fails because of the reported serial and not because of a missing
    // answer.
    DynamicData other = *bms.latestDynamicData();
    other.serial = QStringLiteral("zwb-9999 ");
    Q_EMIT bms.dynamicDataStream(other);
    // Serials are compared and shown trimmed and in upper case: "zwb-9999 " becomes "ZWB-9999".
    EXPECT_EQ(model->serial(), "ZWB-9999");
    EXPECT_TRUE(model->valueFor(F::bmsModel).isEmpty());
    // The write is not dropped on the spot; it has to run on until it notices the change and
    // reports its result.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return done; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(model->status(), BatteryInfoWriteStatus::failed);
    EXPECT_EQ(model->failureCode(), "batteryInfo.device.changed");
    ASSERT_EQ(model->history().size(), 1);
    // The entry belongs to the device the write was started for, not to the one that is current
    // when it ends.
    EXPECT_EQ(model->history()[0].serial, "ZWB-1234");
    EXPECT_FALSE(model->history()[0].succeeded);
}

TEST_F(BatteryInfoWriteModelTest, AReadBackThatDiffersIsAFailedFieldNeverASuccess)
{
    make();
    attach();
    // A BMS that keeps the battery model in upper case.
    sim.setHandler(0xAA, [](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        std::string& text = s.batteryTexts.batteryModel;
        // A request with a payload stores the text, one without is a read. Both are answered with
        // the stored text, so the change of case comes back to the writer.
        if (!r.payload.empty()) {
            text = sim_support::untilZero(r.payload, 0, r.payload.size());
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values, which a plain char can hold.
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        }
        Bytes field;
        // The answer is a field of fixed width, 24 bytes, whatever the length of the text.
        sim_support::appendField(field, text, 24);
        return SimReply{r.code, field};
    });
    for (F f : {F::manufacturer, F::productionTime, F::bmsModel, F::productionLotNumber, F::batterySerial})
        model->setValue(f, QStringLiteral("V1"));
    // Stored as "QV-LOWER", so the write itself goes through and only the comparison after reading
    // back can fail.
    model->setValue(F::batteryModel, QStringLiteral("qv-lower"));
    EXPECT_FALSE(write());
    EXPECT_EQ(model->status(), BatteryInfoWriteStatus::failed);
    EXPECT_EQ(model->failureCode(), "batteryInfo.verify.batteryModel");
    EXPECT_EQ(model->failureMessage(), "Read-back mismatch for batteryModel");
    ASSERT_EQ(model->history().size(), 1);
    EXPECT_FALSE(model->history()[0].succeeded);
    // The values were typed in, so the entry has no label text to show.
    EXPECT_TRUE(model->history()[0].scan.isEmpty());
}

TEST_F(BatteryInfoWriteModelTest, WithoutADeviceScansParseAndWritesAreRefused)
{
    make();
    setRules();
    // Automatic writing is what carries this scan on to the write, where the lack of a device is
    // found.
    vc.clock.run(model->setAutoWrite(true));
    EXPECT_FALSE(scan(label(1)));
    EXPECT_EQ(model->valueFor(F::bmsModel), "QV-BMS-A") << "parsed all the same";
    EXPECT_EQ(model->failureCode(), "batteryInfo.device.notConnected");
    EXPECT_EQ(model->failureMessage(), "No connected BMS device");
    // The write was turned away before it was submitted, so it leaves no entry.
    EXPECT_TRUE(model->history().isEmpty());
}

TEST_F(BatteryInfoWriteModelTest, TheHistoryKeepsTheNewestTwenty)
{
    make();
    attach();
    for (F f : {F::manufacturer, F::batteryModel, F::productionTime, F::bmsModel, F::productionLotNumber, F::batterySerial})
        model->setValue(f, QStringLiteral("V1"));
    // One write more than the history holds, each with its own battery serial: S0 to S20 make 21,
    // so the oldest entry has to give way.
    for (int i = 0; i < 21; ++i) {
        model->setValue(F::batterySerial, QStringLiteral("S%1").arg(i));
        ASSERT_TRUE(write()) << i;
    }
    EXPECT_EQ(model->history().size(), BatteryInfoWriteViewModel::kHistoryLimit);
    EXPECT_EQ(stored().batterySerial, "S20");
}

TEST_F(BatteryInfoWriteModelTest, StoredRulesLoadLeniently)
{
    struct Case {
        const char* stored;
        QString manufacturerRule;
        QString bmsModelRule;
    };
    // Text that is no JSON, or no object, gives no rules. Inside an object each entry is judged
    // for itself: a number in place of a string is skipped while its neighbour loads, and an
    // unknown name is ignored.
    const Case cases[] = {
        {"not json {", QString(), QString()},
        {"[\"an\", \"array\"]", QString(), QString()},
        {R"x({"manufacturer": "MFR:(\\w+)", "bmsModel": 5})x", QStringLiteral("MFR:(\\w+)"), QString()},
        {R"({"bmsModel": "js:input", "unknown": "x"})", QString(), QStringLiteral("js:input")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Stored before make(), because the rules are read while the model is set up.
        store.setString(BatteryInfoWriteViewModel::kRulesKey, QString::fromUtf8(c.stored));
        make();
        EXPECT_TRUE(model->initialized());
        // Each case has a new model, so the revision counts one load, even when that load yields
        // no rule.
        EXPECT_EQ(model->rulesRevision(), 1);
        EXPECT_EQ(model->ruleFor(F::manufacturer), c.manufacturerRule);
        EXPECT_EQ(model->ruleFor(F::bmsModel), c.bmsModelRule);
        EXPECT_FALSE(model->failureCode());
    }
}

TEST_F(BatteryInfoWriteModelTest, RuleEditsAreStoredOnceTypingSettlesAndClearingAtOnce)
{
    make();
    // A key that was never stored reads as an empty string, so the comparison below works in
    // either case.
    const QString before = store.getString(BatteryInfoWriteViewModel::kRulesKey).value_or(QString());
    model->setRule(F::bmsModel, QStringLiteral("B"));
    vc.clock.advance(Millis(300));
    model->setRule(F::bmsModel, QStringLiteral("BM"));
    // Now 600 ms after the first edit but only 300 after the second: still nothing stored, so each
    // edit starts the wait again. The next 60 ms bring it to 360, which is enough.
    vc.clock.advance(Millis(300));
    EXPECT_EQ(store.getString(BatteryInfoWriteViewModel::kRulesKey).value_or(QString()), before)
        << "still typing";
    vc.clock.advance(Millis(60));
    EXPECT_TRUE(store.getString(BatteryInfoWriteViewModel::kRulesKey)->contains(QStringLiteral("\"bmsModel\":\"BM\"")));

    const int revision = model->rulesRevision();
    // Clearing does not wait for the typing delay: the check below follows without advancing the
    // clock. The rules stay in the stored object as empty strings.
    model->clearRules();
    EXPECT_EQ(model->rulesRevision(), revision + 1);
    EXPECT_TRUE(store.getString(BatteryInfoWriteViewModel::kRulesKey)->contains(QStringLiteral("\"bmsModel\":\"\"")));
}

TEST_F(BatteryInfoWriteModelTest, BatteryInformationPrefillsUntilTheUserTypesAndAgainAfterAWrite)
{
    make();
    attach();
    BatteryInfo other = *bms.currentBatteryInfo();
    other.bmsModel = QStringLiteral("FROM-BMS");
    other.batterySerial = QStringLiteral("-");
    // Sent directly through the device model's signal, so the prefill can be followed step by step
    // without waiting for a poll.
    Q_EMIT bms.batteryInfoStream(other);
    EXPECT_EQ(model->valueFor(F::bmsModel), "FROM-BMS");
    EXPECT_EQ(model->valueFor(F::batterySerial), "") << "the mark of an absent value";

    model->setValue(F::bmsModel, QStringLiteral("TYPED"));
    other.bmsModel = QStringLiteral("LATER");
    Q_EMIT bms.batteryInfoStream(other);
    EXPECT_EQ(model->valueFor(F::bmsModel), "TYPED");

    // Fills the other fields with short valid values, among them the battery serial that the dash
    // had emptied, so that the write succeeds.
    model->setValue(F::manufacturer, QStringLiteral("M"));
    model->setValue(F::batteryModel, QStringLiteral("B"));
    model->setValue(F::batterySerial, QStringLiteral("S"));
    ASSERT_TRUE(write());
    // The same information as before the write, ignored then and accepted now: a successful write
    // ends the protection of typed values.
    Q_EMIT bms.batteryInfoStream(other);
    EXPECT_EQ(model->valueFor(F::bmsModel), "LATER");
}
