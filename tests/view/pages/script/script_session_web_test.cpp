// The pack session end to end: real pack pages in Qt WebEngine on the Scripts page, whose
// requests pass the session's gate to the native host over a simulated BMS and to the
// records API over a real "records.db", in real time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "generated/app_localizations.h"
#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/user_permissions.h"
#include "bms_simulator.h"
#include "core/async_one_shot.h"
#include "fakes/fake_bluetooth_access.h"
#include "fakes/memory_key_value_store.h"
#include "fakes/null_bms_model_telemetry.h"
#include "fakes/scripted_communication.h"
#include "fakes/scripted_pack_file_dialog.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_script/pack_native_host.h"
#include "model/bms_script/pack_package_codec.h"
#include "model/bms_script/pack_record_store.h"
#include "privacy/privacy_preferences.h"
#include "sim_standard_handlers.h"
#include "support/loop_watch.h"
#include "support/work_teardown.h"
#include "support/pack_record_rig.h"
#include "support/pack_test_pack.h"
#include "support/sync_await.h"
#include "view/pages/script/pack_web_page.h"
#include "view/pages/script/pack_web_view.h"
#include "view/pages/script/script_view.h"
#include "view/pages/script/script_error_box.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/communication_registry.h"
#include "view_model/menu_view_model.h"
#include "view_model/script_view_model.h"

namespace {
// What a page's body saves into its state for the test to read: each call's value or
// "CODE: message".
const char* kOutcome = R"JS(
function outcome(promise) {
  return promise.then(function (value) { return { value: value }; },
                      function (error) { return { error: (error.code || '') + ': ' + error.message }; });
}
)JS";

// A simulated BMS connected on "COM" through the device-list model, with the consent and
// a grant of every feature. Made once: the device model's work runs on in real time until
// the program ends, so it outlives every test.
struct BmsRig {
    // The port answers from the simulator, so sim is declared before com and is already built when
    // its address is passed here.
    BmsRig() : com(QStringLiteral("ComCommunication"), {QStringLiteral("ttyUSB0")}, &sim)
    {
        // The store has to be in place and filled before initialize and restoreCache below read
        // it; otherwise the rig would start without consent and without features.
        KeyValueStore::setInstance(&keys);
        installStandardHandlers(sim);
        keys.values[QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey)] =
            QStringLiteral(R"({"version":1,"enabled":true})");
        // Granting the whole list keeps a missing feature from refusing a request, so a refusal in
        // these tests has another cause.
        QStringList everything;
        for (AppFeature feature : allAppFeatures())
            everything << featureId(feature);
        const CachedAccess access(std::nullopt, everything, {QStringLiteral("ZWB")}, Clock::instance().nowUtc());
        keys.values[QString::fromLatin1(PreferencesAccessCache::kKey)] =
            fromStd(Json{{"version", 1}, {"signedOut", false}, {"snapshot", access.toJson()}}.dump());
        // Both gates ask prefs at the time of the call instead of keeping a copy, so they may be
        // set here, before the consent is loaded.
        bms.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        registry.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        // The factory hands out the rig's own port, which stays a member of the rig; callers get a
        // plain pointer to it.
        registry.set(MenuViewModel::kCom, [this] { return &com; });
        // Order matters from here on: consent and grant are loaded first, then the COM type is
        // chosen, and only then is the device of that type connected.
        syncAwait(prefs.initialize());
        syncAwait(permissions.restoreCache());
        menu.init();
        syncAwait(menu.selectCommunicationType(MenuViewModel::kCom));
        syncAwait(menu.connectDeviceClicked(QStringLiteral("ttyUSB0")));
    }
    // Gives the pointer by reference, so instance() can fill it and the teardown can see whether a
    // rig exists without building one.
    static BmsRig*& made()
    {
        static BmsRig* rig = nullptr;
        return rig;
    }
    static BmsRig& instance()
    {
        // Built at the first test that asks and not deleted, so later tests find the same
        // connection already running.
        if (!made())
            made() = new BmsRig;
        return *made();
    }

    // Members are built from top to bottom and point only upwards: bms takes telemetry, com takes
    // sim, and menu takes five of those above it. Keep that order when adding one.
    MemoryKeyValueStore keys;
    PrivacyPreferences prefs;
    UserPermissions permissions;
    FakeBluetoothAccess bluetooth;
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    BmsSimulator sim;
    ScriptedCommunication com;
    CommunicationRegistry registry;
    MenuViewModel menu{{.bmsModel = &bms, .registry = &registry, .preferences = &prefs, .permissions = &permissions,
                        .bluetooth = &bluetooth}};
};

// The shared connection stops after the last test, with its running read waited out.
class BmsRigTeardown final : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Null when a filter left out the tests that need the rig; there is then no connection to
        // stop.
        if (BmsRig* rig = BmsRig::made())
            stopAndWaitOut(rig->bms);
    }
};
// Registered while the program's globals are set up, before the tests run. The test framework
// takes ownership of the object, so it must not be deleted here.
const auto* const kBmsRigTeardown = ::testing::AddGlobalTestEnvironment(new BmsRigTeardown);

// Gives each test its own folder, record store, model and window over the one shared rig. A test
// calls run() with a page body, waits for the model to become ready, and reads results through
// savedState() or pageValue().
class ScriptSessionWebTest : public ::testing::Test {
protected:
    ScriptSessionWebTest()
        : rig(BmsRig::instance()),
          store([this] { return dir.filePath(QStringLiteral("records")); }),
          model({.dialog = dialog,
                 .recordStore = &store,
                 .loadAsset = [this](QString) -> QCoro::Task<QByteArray> { co_return QByteArray(nextPack); },
                 .makeNativeHost = [this](PackReadFiles& files) -> std::unique_ptr<PackHostApi> {
                     // Counted when the model asks for a native host, not when the session starts;
                     // a test whose requests are all refused or served by the record store expects
                     // 0.
                     ++hostsMade;
                     return std::make_unique<PackNativeHost>(PackNativeHost::Dependencies{
                         .deviceLink = &rig.menu, .bmsModel = &rig.bms, .preferences = &rig.prefs,
                         .permissions = &rig.permissions, .bluetooth = &rig.bluetooth,
                         .maps = &ConfigLimitFileModel::instance(), .files = &files});
                 }})
    {
        // Waits up to 20 seconds for the first live reading, so that a page asking for a snapshot
        // finds one. An ASSERT can't be used in a constructor, so a failure is reported and the
        // test still goes on.
        EXPECT_TRUE(QTest::qWaitFor([&] { return rig.bms.latestDynamicData().has_value(); }, 20000));
        window.resize(900, 700);
        // The page's engine may start slower than the product's mount limit here (see
        // waitFor); the limit itself is tested in virtual time.
        PackWebView::setMountLimit(kPageWait);
    }
    ~ScriptSessionWebTest() override
    {
        // The limit is shared by all pack views, so it is put back for tests outside this fixture.
        PackWebView::setMountLimit(PackWebView::kMountLimit);
        // The view goes first because it works on the model. Deleting it also takes it out of the
        // window's children, so the window won't delete it again; for a test without a view this
        // does nothing.
        delete view;
        model.dispose();
        // The session's end runs the store's clean-up; the store must outlive it.
        syncAwait(store.settle());
    }

    // A session with this pack, shown on the Scripts page unless the test shows it.
    void run(const QStringList& capabilities, const QString& body, bool onTheScriptsPage = true)
    {
        // Set before loadExample, whose asset loader returns these bytes. The outcome() helper is
        // put in front of the body, so a page can use it without defining it.
        nextPack = testPackBytes(capabilities, QString::fromUtf8(kOutcome) + body);
        // A second run in the same test keeps the existing view, which then has to change from the
        // old session's page to the new one.
        if (!view && onTheScriptsPage) {
            view = new ScriptView(QStringLiteral("Scripts"), model, &window);
            view->resize(window.size());
            window.show();
        }
        // True means the pack was loaded, not that its page is up, so tests wait for model.ready()
        // afterwards. A failure here only leaves run(); the test that called it continues.
        ASSERT_TRUE(syncAwait(model.loadExample()));
    }
    // Generous: a page's engine starts in a good part of a minute under the sanitizers on a
    // loaded machine; a passing wait ends as soon as its state holds.
    static constexpr Millis kPageWait{120000};
    // Keeps the event loop running while it polls, which the page and the model need to make
    // progress. It returns false when the time is up, so callers wrap it in an assertion.
    bool waitFor(const std::function<bool()>& done, int ms = int(kPageWait.count())) { return QTest::qWaitFor(done, ms); }
    // The state the running page holds now, through a save to a file.
    Json savedState()
    {
        // The counter gives each save its own file: saved-1, then saved-2, so a later call can't
        // read an earlier result.
        const QString path = dir.filePath(QStringLiteral("saved-%1.bms-pack.js").arg(++saves));
        // The answer is laid ready before the save asks for a path, so no dialog has to be closed
        // by hand.
        dialog->answers = {path};
        EXPECT_TRUE(syncAwait(model.save(), std::chrono::seconds(30)));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Decoding the written file shows that the state made the whole way from the page through
        // the model into the package. The save also clears the unsaved mark, so check
        // model.dirty() for changes before calling this.
        return PackPackageCodec::shared().decode(file.readAll()).persistentConfig();
    }
    // A value of the page's scripts as text, read by running a script in it.
    QString pageValue(PackWebView* page, const QString& expression)
    {
        // The callback and the waiting coroutine hold copies of this object that share one result,
        // so the answer arrives whether it comes before or after the wait begins.
        AsyncOneShot<std::optional<QString>> answer;
        // The callback receives the text of what the script throws, so the expression is turned
        // into a string and thrown. A variable that exists without a value therefore reads as
        // "undefined", not as an empty text.
        page->webPage()->evaluate(QStringLiteral("throw String(") + expression + QStringLiteral(");"),
                                  [answer](std::optional<QString> text) mutable { answer.resolve(std::move(text)); });
        // The shot is passed as a parameter, so the coroutine keeps its own copy while suspended.
        // A wait that ends without a result and a result without text both become nullopt, which
        // the caller turns into an empty string.
        auto waiting = [](AsyncOneShot<std::optional<QString>> shot) -> QCoro::Task<std::optional<QString>> {
            const auto value = co_await shot.wait();
            co_return value ? *value : std::nullopt;
        };
        return syncAwait(waiting(answer)).value_or(QString());
    }

    BmsRig& rig;
    QTemporaryDir dir;
    // Shared with the model, so a test can set answers or close the dialog while the model is
    // waiting on it.
    std::shared_ptr<ScriptedPackFileDialog> dialog = std::make_shared<ScriptedPackFileDialog>();
    // Declared before the model, which holds a pointer to it, and so destroyed after it.
    PackRecordStore store;
    QByteArray nextPack;
    int hostsMade = 0;
    int saves = 0;
    ScriptViewModel model;
    QWidget window;
    // The window is its parent, but the destructor deletes it earlier, while the model is still
    // usable. A test that deletes it must set this to null.
    ScriptView* view = nullptr;
};

TEST_F(ScriptSessionWebTest, APageReadsTheSimulatedBmsAndKeepsARunRecordWithItsReport)
{
    // The steps run one after another because each needs the last one's result: the snapshot gives
    // the charge level, the save gives the recordId, and beginFile gives the transferId for the
    // chunk and the finish. setState comes last, so a revision above 0 means the whole chain
    // succeeded; if a step fails, the wait for it runs out.
    run({"bms.read", "records.local"}, QStringLiteral(R"JS(
var state = pack.getState();
return outcome(pack.call('bms.readSnapshot', {})).then(function (snapshot) {
  state.snapshot = snapshot;
  return outcome(pack.call('records.save', {
    runId: 'run-1', schemaVersion: 1, reportExpected: true, config: {}, data: { soc: snapshot.value && snapshot.value.socPercent },
    summary: { status: 'passed', startedAt: '2026-01-01T08:00:00Z', finishedAt: '2026-01-01T08:01:00Z', serialNumber: 'ZWB-1234' }
  }));
}).then(function (saved) {
  state.saved = saved;
  return pack.call('records.beginFile', { recordId: saved.value.recordId, fileKey: 'report', fileName: 'report.txt',
                                          mimeType: 'text/plain', byteLength: 3 });
}).then(function (file) {
  return pack.call('records.writeChunk', { transferId: file.transferId, offset: 0, base64: 'b2sK' })
    .then(function () { return pack.call('records.finishFile', { transferId: file.transferId }); });
}).then(function (finished) {
  state.file = finished;
  pack.setState(state);
});
)JS"));
    EXPECT_TRUE(view->helpText()->isHidden());
    ASSERT_TRUE(view->packPage());
    EXPECT_EQ(view->packPage()->session(), model.sessionId());
    // On a failed wait the model's own error is printed, which tells a pack that failed to start
    // from one that was only slow.
    ASSERT_TRUE(waitFor([&] { return model.ready(); })) << model.errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(waitFor([&] { return model.revision() > 0; }));

    const Json state = savedState();
    const Json& snapshot = state["snapshot"]["value"];
    ASSERT_TRUE(snapshot.is_object()) << state.dump();
    EXPECT_EQ(snapshot["serial"], "ZWB-1234");
    EXPECT_EQ(snapshot["deviceId"], "ttyUSB0");
    EXPECT_EQ(snapshot["interface"], "COM");
    // The simulator keeps millivolts and the page gets volts: 52100 would read as 52.1. Dividing
    // by 1000.0 keeps the fraction, which a whole-number division would drop.
    EXPECT_DOUBLE_EQ(snapshot["voltageV"].get<double>(), rig.sim.state().baseInfo.voltageMv / 1000.0);
    EXPECT_EQ(snapshot["socPercent"], rig.sim.state().baseInfo.socPercent);
    // Four base64 characters without padding carry three bytes, which is the byteLength announced
    // in beginFile.
    EXPECT_EQ(state["file"]["byteLength"], 3);

    const QString recordId = fromStd(state["saved"]["value"]["recordId"].get<std::string>());
    // Read straight from the store, not through the page, to show that the record was kept and not
    // merely acknowledged.
    const std::optional<PackRecord> record = syncAwait(store.get(recordId));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sourceSession(), model.sessionId());
    // The run was saved with reportExpected, so its report counts as ready only after finishFile
    // has completed the file.
    EXPECT_EQ(record->reportState(), QStringLiteral("ready"));
    ASSERT_TRUE(record->file(QStringLiteral("report")));
    EXPECT_TRUE(QFile::exists(store.directory() + QStringLiteral("/records.db")));
    // Only the snapshot needs the native host; the records calls go to the store and make no
    // further one.
    EXPECT_EQ(hostsMade, 1);
    EXPECT_EQ(model.pendingRequests(), 0);
    // The page did change its state, but savedState() above has written it to a file since.
    EXPECT_FALSE(model.dirty());
}

// A request of maximal length that is all empty objects costs the host about twenty times
// its text as a tree: the host stops reading it at its bound of values and refuses it, and
// gives back what it read. One, then a flood of six: each is refused or answered "BUSY", the
// session goes on, and the program's resident size comes back to where it was. How long a
// 20 ms timer of the UI loop waits at most meanwhile is printed.
TEST_F(ScriptSessionWebTest, MaximalRequestsOfEmptyObjectsAreRefusedAndGiveBackWhatTheyHeld)
{
    // The text is filled with '{},' pieces of three characters up to the limit. With 100
    // characters left, 33 pieces take 99 and the text ends one short; the gap is at most two. It
    // goes to the transport directly, so it arrives exactly as built. The six flood requests start
    // together, but only after the first has its reply, and the small save follows once all six
    // are answered. setState comes last and marks the end.
    run({"records.local"}, QStringLiteral(R"JS(
var state = pack.getState();
var limit = %1;
function request(runId) {
  var head = '[{"sessionId":' + JSON.stringify(pack.sessionId) + ',"method":"records.save","params":{"runId":"' + runId
    + '","schemaVersion":1,"config":{},"summary":{"status":"passed","startedAt":"2026-01-01T08:00:00Z",'
    + '"finishedAt":"2026-01-01T08:01:00Z"},"data":{"items":[';
  var tail = '{}]}}}]';
  return head + '{},'.repeat(Math.floor((limit - head.length - tail.length) / 3)) + tail;
}
function send(text) {
  return window.__bmsPackTransport.send('api', text).then(function (reply) {
    return reply.ok ? 'saved' : reply.error.code + ': ' + reply.error.message;
  });
}
window.startFlood = function () {
  var first = request('one');
  state.length = first.length;
  send(first).then(function (outcome) {
    state.one = outcome;
    var flood = [];
    for (var i = 0; i < 6; i++) flood.push(send(request('flood-' + i)));
    return Promise.all(flood);
  }).then(function (outcomes) {
    state.flood = outcomes;
    return outcome(pack.call('records.save', { runId: 'small', schemaVersion: 1, config: {}, data: { items: [{}, {}] },
      summary: { status: 'passed', startedAt: '2026-01-01T08:00:00Z', finishedAt: '2026-01-01T08:01:00Z' } }));
  }).then(function (small) {
    state.small = small.value ? 'saved' : small.error;
    pack.setState(state);
  });
};
)JS").arg(PackWebPage::kMaxMessageChars));
    ASSERT_TRUE(waitFor([&] { return model.ready(); })) << model.errorMessage().value_or(QString()).toStdString();
    // Started after the page is ready, so that the memory and the delays of the engine's start
    // aren't counted against the requests.
    LoopWatch watch;
    // The script only sets the work going and returns; its outcomes come through the saved state,
    // so the callback has nothing to do.
    view->packPage()->webPage()->evaluate(QStringLiteral("window.startFlood();"), [](std::optional<QString>) {});
    // Samples at each poll. An error message also ends the wait, so a session that broke down
    // doesn't hold the test for the full ten minutes.
    ASSERT_TRUE(waitFor([&] {
        watch.sample();
        return model.revision() > 0 || model.errorMessage().has_value();
    }, 600000));
    watch.stop();
    watch.print("maximal requests of empty objects");
    const Json state = savedState();
    // At most two characters may be missing because the filling comes in threes, so the length
    // must be above the limit minus 3.
    EXPECT_GT(state["length"].get<qint64>(), PackWebPage::kMaxMessageChars - 3);
    const std::string tooMany = "INVALID_ARGUMENT: The request holds more than 1048576 values or nests deeper than 100 levels.";
    const std::string busy = "BUSY: Too many pending host requests.";
    // Nothing else was pending when this one was sent, so being busy is not an accepted answer
    // here, unlike in the flood.
    EXPECT_EQ(state["one"], tooMany);
    ASSERT_EQ(state["flood"].size(), 6U);
    // How many of the six are read before the others are turned away depends on timing, so the
    // number is printed and not checked.
    int refused = 0;
    for (const Json& outcome : state["flood"]) {
        EXPECT_TRUE(outcome == tooMany || outcome == busy) << outcome.dump();
        refused += outcome == tooMany;
    }
    std::cout << refused << " of the flood's 6 were read and refused, the rest answered BUSY\n";
    // The same kind of request with two empty objects passes, so it was the number of values that
    // was refused, not their form.
    EXPECT_EQ(state["small"], "saved");
    EXPECT_TRUE(model.isPackSessionActive(model.sessionId()));
    // The comparison below needs a real starting size; 0 would make the program's whole memory
    // look like growth.
    ASSERT_GT(watch.before(), 0);
    // Where freed memory stays resident the size can't come back down, so the last check would
    // tell nothing.
    if (kFreedMemoryStaysResident)
        return;
    // What the requests held goes back to the system (on workers, as it is let go of).
    constexpr qint64 kGiven = qint64(64) * 1024 * 1024;
    // Up to 64 MiB above the start is accepted. The size is polled for a minute because the memory
    // is given back some time after the replies.
    EXPECT_TRUE(waitFor([&] { return residentBytes("VmRSS:") - watch.before() < kGiven; }, 60000))
        << "resident " << (residentBytes("VmRSS:") - watch.before()) / 1048576 << " MiB above where it began";
}

TEST_F(ScriptSessionWebTest, APackWithoutTheCapabilityIsRefused)
{
    // Both calls are wrapped in outcome(), which turns a rejection into a value; a bare one would
    // make Promise.all fail and the state would not be set.
    run({"records.local"}, QStringLiteral(R"JS(
var state = pack.getState();
return Promise.all([outcome(pack.call('bms.readSnapshot', {})), outcome(pack.call('bms.format', {}))]).then(function (results) {
  state.results = results;
  pack.setState(state);
});
)JS"));
    ASSERT_TRUE(waitFor([&] { return model.ready() && model.revision() > 0; }));
    const Json results = savedState()["results"];
    EXPECT_EQ(results[0]["error"], "CAPABILITY_DENIED: Declare bms.read in requestedCapabilities to use bms.readSnapshot.");
    // An unknown name gets its own error even though bms.read wasn't declared, so a misspelt
    // method isn't reported as a missing capability.
    EXPECT_EQ(results[1]["error"], "METHOD_NOT_FOUND: Unknown host method.");
    // The refusal comes before a native host is needed, so none was made.
    EXPECT_EQ(hostsMade, 0);
}

TEST_F(ScriptSessionWebTest, ASecondSessionCutsOffTheFirstOnesWaitingRequestsAndEndsItsStoreSession)
{
    // The first page saves a run that waits for its report and then waits in the file dialog.
    run({"records.local", "files.open"}, QStringLiteral(R"JS(
window.firstOutcome = 'waiting';
return pack.call('records.save', {
  runId: 'run-2', schemaVersion: 1, reportExpected: true, config: {}, data: {},
  summary: { status: 'failed', startedAt: '2026-01-01T08:00:00Z', finishedAt: '2026-01-01T08:01:00Z' }
}).then(function (saved) {
  window.recordId = saved.recordId;
  outcome(pack.call('files.open', {})).then(function (opened) { window.firstOutcome = opened.error || 'opened'; });
});
)JS"),
        false);
    // Its page stays on screen after its session, as an old page may.
    auto* first = new PackWebView(model, &window);
    first->resize(600, 400);
    window.show();
    // No answer was prepared, so the dialog stays open and keeps the page's files.open request
    // waiting.
    ASSERT_TRUE(waitFor([&] { return model.ready() && dialog->showing(); }));
    const QString firstSession = model.sessionId();
    const QString recordId = pageValue(first, QStringLiteral("window.recordId"));
    // Also catches a failed read: an empty text has length 0 and "undefined" has 9, so neither
    // could pass for a record id.
    ASSERT_EQ(recordId.size(), 64) << recordId.toStdString();
    // The save has been answered by now; what is left is the request behind the open dialog.
    EXPECT_EQ(model.pendingRequests(), 1);

    // This run makes the Scripts page with a pack page of its own, so from here two pages exist
    // and only the newer one belongs to the running session.
    run({"bms.read"}, QStringLiteral("return;"));
    EXPECT_NE(model.sessionId(), firstSession);
    EXPECT_EQ(first->session(), firstSession);
    // The old page still runs scripts, so it can be asked what became of its request. The text
    // stays "waiting" until the rejection has reached the page.
    ASSERT_TRUE(waitFor([&] { return pageValue(first, QStringLiteral("window.firstOutcome")) != QLatin1String("waiting"); }));
    EXPECT_EQ(pageValue(first, QStringLiteral("window.firstOutcome")), QStringLiteral("SESSION_EXPIRED: Pack session has ended."));
    EXPECT_EQ(model.pendingRequests(), 0);
    // The store ends the old session in its own time, so the record is read again until its state
    // changes. The report was promised and no file came, which makes it failed.
    ASSERT_TRUE(waitFor([&] {
        const std::optional<PackRecord> record = syncAwait(store.get(recordId));
        return record && record->reportState() == QLatin1String("failed");
    }));
    EXPECT_EQ(syncAwait(store.get(recordId))->reportError(), QStringLiteral("REPORT_INTERRUPTED"));
    // The dialog outlived the session that asked for it. Closing it now delivers a late answer,
    // and the second session must still become ready.
    dialog->close(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model.ready(); }));
}
} // namespace

namespace {
// Looks through all widgets of the program, as a dialog's buttons need not be children of the
// view. Hidden ones are skipped, so null also serves to tell that a dialog has gone.
QAbstractButton* shownButton(const char* name)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            if (button->objectName() == QLatin1String(name) && button->isVisible())
                return button;
    return nullptr;
}

// An empty text means that no bar is visible, so a test can poll for the message to appear.
QString snackShown()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* bar = qobject_cast<AppSnackBar*>(widget); bar && bar->isVisible())
            return bar->message();
    return {};
}

TEST_F(ScriptSessionWebTest, TheEmptyPageOffersOpeningAndTheRunRecords)
{
    view = new ScriptView(QStringLiteral("Scripts"), model, &window);
    view->resize(window.size());
    window.show();
    EXPECT_FALSE(view->helpText()->isHidden());
    // isHidden() asks whether the widget itself was hidden, while isVisible() would also be false
    // because of a hidden parent.
    EXPECT_TRUE(view->statusLine()->isHidden());
    EXPECT_TRUE(view->errorBox()->isHidden());
    EXPECT_TRUE(view->progressBar()->isHidden());
    EXPECT_FALSE(view->packPage());
    EXPECT_TRUE(view->button(QStringLiteral("pack-records"))->isEnabled());
    EXPECT_TRUE(view->button(QStringLiteral("pack-open"))->isEnabled());
    EXPECT_TRUE(view->button(QStringLiteral("pack-example"))->isEnabled());
    EXPECT_FALSE(view->button(QStringLiteral("pack-save"))->isEnabled());
    // The spy must be connected before the click, or it would miss the signal.
    QSignalSpy records(view, &ScriptView::runRecordsRequested);
    view->button(QStringLiteral("pack-records"))->click();
    EXPECT_EQ(records.count(), 1);
}

// The toolbar and the help were made in the language of the moment the page was made; they
// follow the one chosen later.
TEST_F(ScriptSessionWebTest, TheToolbarAndTheHelpFollowALanguageChange)
{
    view = new ScriptView(QStringLiteral("Scripts"), model, &window);
    window.show();
    // The active language belongs to the whole program. The destructor puts English back however
    // the test is left, so later tests find the texts they compare with.
    struct EnglishAtTheEnd {
        ~EnglishAtTheEnd() { AppLocalizations::setActiveLanguage(QStringLiteral("en")); }
    } english;
    // Chinese comes first, so the English round is a real change back and can't pass on texts left
    // from the start.
    const struct {
        const char* language;
        const char* records;
        const char* open;
        const char* example;
        const char* save;
        const char* helpStart;
    } cases[] = {{"zh", "运行记录", "打开脚本包", "示例脚本", "保存脚本包", "打开 .bms-pack.js 脚本包"},
                 {"en", "Run records", "Open script pack", "Example script", "Save script pack", "Open a .bms-pack.js script pack"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        AppLocalizations::setActiveLanguage(QString::fromLatin1(c.language));
        QEvent change(QEvent::LanguageChange);
        // Sent directly, not posted, so the view has handled the change when this returns and the
        // texts can be read at once.
        QCoreApplication::sendEvent(view, &change);
        EXPECT_EQ(view->button(QStringLiteral("pack-records"))->text(), QString::fromUtf8(c.records));
        EXPECT_EQ(view->button(QStringLiteral("pack-open"))->text(), QString::fromUtf8(c.open));
        EXPECT_EQ(view->button(QStringLiteral("pack-example"))->text(), QString::fromUtf8(c.example));
        EXPECT_EQ(view->button(QStringLiteral("pack-save"))->text(), QString::fromUtf8(c.save));
        EXPECT_EQ(view->button(QStringLiteral("pack-save"))->accessibleName(), QString::fromUtf8(c.save));
        EXPECT_TRUE(view->helpText()->text().startsWith(QString::fromUtf8(c.helpStart))) << view->helpText()->text().toStdString();
    }
}

TEST_F(ScriptSessionWebTest, ASaveLocksTheToolbarAndTheChosenNameShowsAtOnce)
{
    run({"bms.read"}, QStringLiteral("pack.setState({ limit: 4 });"));
    // The page sets its state while starting, so the wait covers both the start and the enabling
    // of the save button.
    ASSERT_TRUE(waitFor([&] { return model.ready() && view->button(QStringLiteral("pack-save"))->isEnabled(); }));
    EXPECT_EQ(view->statusLine()->text(), QStringLiteral("example.bms-pack.js  |  Unsaved changes"));
    // No answer is prepared, so the save stops at the open dialog and the locked toolbar can be
    // looked at for as long as needed.
    view->button(QStringLiteral("pack-save"))->click();
    ASSERT_TRUE(waitFor([&] { return dialog->showing(); }));
    EXPECT_FALSE(view->button(QStringLiteral("pack-open"))->isEnabled());
    EXPECT_FALSE(view->button(QStringLiteral("pack-example"))->isEnabled());
    EXPECT_FALSE(view->button(QStringLiteral("pack-save"))->isEnabled());
    EXPECT_TRUE(view->button(QStringLiteral("pack-records"))->isEnabled());
    EXPECT_FALSE(view->progressBar()->isHidden());
    EXPECT_TRUE(view->progressBar()->isIndeterminate());

    // Only the file name appears in the status line below; the folder is left out.
    dialog->close(dir.filePath(QStringLiteral("line-4.bms-pack.js")));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(view->statusLine()->text(), QStringLiteral("line-4.bms-pack.js  |  Configuration loaded from file"));
    EXPECT_TRUE(view->progressBar()->isHidden());
    EXPECT_TRUE(view->button(QStringLiteral("pack-save"))->isEnabled());
    // The message may appear a little after the model stops being busy, so it is waited for
    // separately.
    ASSERT_TRUE(waitFor([&] { return !snackShown().isEmpty(); }));
    EXPECT_EQ(snackShown(), QStringLiteral("Script pack saved with the current configuration"));
}

TEST_F(ScriptSessionWebTest, UnsavedChangesAreDiscardedOnlyWhenTheUserSaysSo)
{
    run({"bms.read"}, QStringLiteral("pack.setState({ limit: 5 });"));
    // The change must have reached the model first; the question about discarding is asked only
    // for unsaved changes.
    ASSERT_TRUE(waitFor([&] { return model.ready() && model.dirty(); }));
    const QString running = model.sessionId();

    view->button(QStringLiteral("pack-example"))->click();
    ASSERT_TRUE(waitFor([&] { return shownButton("pack-discard-cancel") != nullptr; }));
    shownButton("pack-discard-cancel")->click();
    // Waiting for the button to go shows that the refusal was handled, so the unchanged session id
    // below isn't simply read too early.
    ASSERT_TRUE(waitFor([&] { return shownButton("pack-discard-cancel") == nullptr; }));
    EXPECT_EQ(model.sessionId(), running);

    // Discard and open, then the file dialog cancelled: the pack keeps running, no error.
    view->button(QStringLiteral("pack-open"))->click();
    ASSERT_TRUE(waitFor([&] { return shownButton("pack-discard-confirm") != nullptr; }));
    shownButton("pack-discard-confirm")->click();
    ASSERT_TRUE(waitFor([&] { return dialog->showing(); }));
    dialog->close(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(model.sessionId(), running);
    EXPECT_TRUE(model.isPackSessionActive(running));
    // Confirming gives leave to discard but drops nothing by itself: with no file chosen, the
    // changes are still there and still unsaved.
    EXPECT_TRUE(model.dirty());
    EXPECT_TRUE(view->errorBox()->isHidden());
}

TEST_F(ScriptSessionWebTest, TheErrorBoxNamesTheFailureAndThePageGoesWithItsSession)
{
    run({"bms.read"}, QStringLiteral("return;"));
    ASSERT_TRUE(waitFor([&] { return model.ready(); }));
    const QString session = model.sessionId();
    // The capability is unknown to the host, so the pack is refused while loading and the one
    // already running isn't replaced.
    nextPack = testPackBytes({"bms.teleport"});
    EXPECT_FALSE(syncAwait(model.loadExample()));
    EXPECT_FALSE(view->errorBox()->isHidden());
    // The box shows two lines: a sentence chosen by the error code, then the code itself with its
    // message.
    EXPECT_EQ(view->errorBox()->text(),
              QStringLiteral("This script pack requests APIs that this version does not support. Check the JS API guide.\n"
                             "UNSUPPORTED_CAPABILITIES: The Pack requests unsupported host capabilities."));
    EXPECT_EQ(ScriptView::errorText(QStringLiteral("TIMEOUT")),
              QStringLiteral("The script did not respond in time. The file was not saved."));
    EXPECT_EQ(ScriptView::errorText(QStringLiteral("SCRIPT_ERROR")),
              QStringLiteral("The script pack operation failed. The current configuration has been retained."));
    EXPECT_EQ(model.sessionId(), session);

    // The page goes for good (the right was lost): its pack page closes and the session's
    // requests end; a page shown again runs the same session in a new pack page.
    delete view;
    // The destructor deletes whatever this points to, so it must be cleared after the delete.
    view = nullptr;
    EXPECT_FALSE(model.isPackSessionActive(session));
    EXPECT_FALSE(model.ready());
    // The model still holds the session, so the new view takes it up by itself: no load is called
    // and the id stays the same, but its page has to start again.
    view = new ScriptView(QStringLiteral("Scripts"), model, &window);
    view->resize(window.size());
    ASSERT_TRUE(view->packPage());
    EXPECT_EQ(view->packPage()->session(), session);
    ASSERT_TRUE(waitFor([&] { return model.ready(); }));
    EXPECT_TRUE(model.isPackSessionActive(session));
}
} // namespace
