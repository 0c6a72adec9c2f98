// The pack session: opening, the example, saving with the page's state, the page's reports,
// and the gate every host request passes, over a real record store file and a host whose
// answers the test gives.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/async_one_shot.h"
#include "core/fire_and_forget.h"
#include "core/timeout_error.h"
#include "fakes/scripted_pack_file_dialog.h"
#include "model/bms_script/pack_host_api.h"
#include "model/bms_script/pack_method_capabilities.h"
#include "model/bms_script/pack_record_store.h"
#include "support/pack_record_rig.h"
#include "support/pack_test_pack.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"
#include "view_model/script_view_model.h"

namespace {
// The answers of every held request, hosts gone or not: the test's end refuses those still open.
std::vector<AsyncOneShot<Json>>& heldAnswers()
{
    static std::vector<AsyncOneShot<Json>> answers;
    return answers;
}

// Holds every request until the test answers it, and notes what it was given.
class HeldHost final : public PackHostApi {
public:
    struct Call {
        QString method;
        Json params;
        PackRequestContext context;
        AsyncOneShot<Json> answer;
    };
    std::vector<std::shared_ptr<Call>> calls;
    int disposed = 0;

    QCoro::Task<Json> request(QString method, Json params, PackRequestContext context) override
    {
        auto call = std::make_shared<Call>(Call{method, params, context, {}});
        calls.push_back(call);
        heldAnswers().push_back(call->answer);
        AsyncOneShot<Json> answer = call->answer;
        const std::optional<Json> value = co_await answer.wait();
        co_return Json(*value);
    }
    void dispose() override { ++disposed; }
};

// One page request on its way: its outcome once it ended.
struct Sent {
    test_detail::Outcome<Json> outcome;
    QCoro::Task<void> runner;

    // "CODE: message" of the failure, "ok" for a value, "waiting" while it runs.
    QString result() const
    {
        if (!outcome.done)
            return QStringLiteral("waiting");
        if (!outcome.error)
            return QStringLiteral("ok");
        try {
            std::rethrow_exception(outcome.error);
        } catch (const PackHostException& error) {
            return error.code() + QStringLiteral(": ") + error.message();
        } catch (const std::exception& error) {
            return QStringLiteral("other: ") + QString::fromUtf8(error.what());
        }
    }
};

QStringList allCapabilities() { return packKnownCapabilities(); }

class ScriptViewModelTest : public ::testing::Test {
protected:
    ScriptViewModelTest()
        : store([this] { return dir.filePath(QStringLiteral("records")); }),
          model({.dialog = dialog,
                 .recordStore = &store,
                 .loadAsset = [this](QString path) -> QCoro::Task<QByteArray> {
                     assetPaths.push_back(path);
                     co_return QByteArray(exampleBytes);
                 },
                 .makeNativeHost = [this](PackReadFiles&) -> std::unique_ptr<PackHostApi> {
                     auto made = std::make_unique<HeldHost>();
                     host = made.get();
                     ++hostsMade;
                     return made;
                 }})
    {
    }

    // A session with a pack of these capabilities, started as the example.
    QString start(const QStringList& capabilities, Json state = Json::object())
    {
        exampleBytes = testPackBytes(capabilities, QStringLiteral("return;\n"), std::move(state));
        EXPECT_TRUE(syncAwait(model.loadExample()));
        return model.sessionId();
    }
    std::unique_ptr<Sent> send(const QString& method, Json params = Json::object(), std::optional<QString> session = {})
    {
        auto sent = std::make_unique<Sent>();
        sent->runner = test_detail::capture(model.handlePackRequest(session.value_or(model.sessionId()), method,
                                                                    std::move(params)),
                                            &sent->outcome);
        return sent;
    }
    QString requestResult(const QString& method, Json params = Json::object(), std::optional<QString> session = {})
    {
        auto sent = send(method, std::move(params), session);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent->outcome.done; }, 10000)) << method.toStdString();
        return sent->result();
    }
    bool hostCalled(std::size_t count) { return QTest::qWaitFor([&] { return host && host->calls.size() >= count; }, 10000); }
    // A page that exports this snapshot when asked.
    void readyPageExporting(PackStateSnapshot snapshot)
    {
        model.attachExporter(model.sessionId(), [snapshot]() -> QCoro::Task<PackStateSnapshot> { co_return snapshot; });
        model.markReady(model.sessionId());
    }
    QString at(const QString& name) const { return dir.filePath(name); }

    // The session's end runs the store's clean-up; the store must outlive it.
    ~ScriptViewModelTest() override
    {
        for (AsyncOneShot<Json>& answer : std::exchange(heldAnswers(), {}))
            answer.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
        model.dispose();
        syncAwait(store.settle());
        // Nothing the test started is left waiting.
        EXPECT_TRUE(QTest::qWaitFor([] { return detachedWorkInFlight() == 0; }, 10000));
    }

    QTemporaryDir dir;
    std::shared_ptr<ScriptedPackFileDialog> dialog = std::make_shared<ScriptedPackFileDialog>();
    PackRecordStore store;
    QByteArray exampleBytes;
    std::vector<QString> assetPaths;
    HeldHost* host = nullptr;
    int hostsMade = 0;
    ScriptViewModel model;
};

TEST_F(ScriptViewModelTest, StartsInTheStateOfNoPack)
{
    EXPECT_TRUE(model.sessionId().isEmpty());
    EXPECT_FALSE(model.loadedPackage());
    EXPECT_FALSE(model.fileName());
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.ready());
    EXPECT_FALSE(model.dirty());
    EXPECT_FALSE(model.errorCode());
    EXPECT_EQ(model.revision(), 0);
    EXPECT_EQ(model.pendingRequests(), 0);
    EXPECT_EQ(model.exportLimit(), Millis(10000));
    EXPECT_EQ(requestResult(QStringLiteral("bms.readSnapshot"), Json::object(), QString()),
              "SESSION_EXPIRED: Pack session has ended.");
    EXPECT_EQ(hostsMade, 0);
}

TEST_F(ScriptViewModelTest, TheGateRefusesInItsOrderAndCountsNothingItRefused)
{
    struct Case {
        const char* name;
        QStringList capabilities;
        std::optional<QString> session; // none: the current one
        const char* method;
        Json params;
        QString expected;
    };
    const QString denied = QStringLiteral("CAPABILITY_DENIED: ");
    const std::vector<Case> cases = {
        {"an older session", {"bms.read"}, QStringLiteral("1-1"), "bms.readSnapshot", {}, "SESSION_EXPIRED: Pack session has ended."},
        {"no session id", {"bms.read"}, QString(), "bms.readSnapshot", {}, "SESSION_EXPIRED: Pack session has ended."},
        {"an old session asking an unknown method", {}, QStringLiteral("1-1"), "bms.format", {}, "SESSION_EXPIRED: Pack session has ended."},
        {"a method outside the table with every capability", allCapabilities(), {}, "bms.format", {},
         "METHOD_NOT_FOUND: Unknown host method."},
        {"a page method", allCapabilities(), {}, "host.getTheme", {}, "METHOD_NOT_FOUND: Unknown host method."},
        {"an undeclared capability", {"bms.connect"}, {}, "bms.readSnapshot", {},
         denied + "Declare bms.read in requestedCapabilities to use bms.readSnapshot."},
        {"an unknown method without capabilities", {}, {}, "records.drop", {}, "METHOD_NOT_FOUND: Unknown host method."},
        {"an export without files.export", {"records.local"}, {}, "records.exportFile", {},
         denied + "Declare files.export in requestedCapabilities to use records.exportFile."},
        {"the network without network.http", {"bms.read"}, {}, "network.request", {},
         denied + "Declare network.http in requestedCapabilities to use network.request."},
        {"production features without bms.control", {"bms.read"}, {}, "bms.readProductionInfo", {{"features", 3}},
         denied + "Declare bms.control to write production features."},
        {"production info without bms.read", {"bms.control"}, {}, "bms.readProductionInfo", {{"features", 3}},
         denied + "Declare bms.read in requestedCapabilities to use bms.readProductionInfo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.capabilities);
        EXPECT_EQ(requestResult(QString::fromLatin1(c.method), c.params.is_null() ? Json::object() : c.params, c.session),
                  c.expected);
        EXPECT_EQ(model.pendingRequests(), 0);
    }
    EXPECT_EQ(hostsMade, 0); // nothing refused reached a host
}

TEST_F(ScriptViewModelTest, TheMethodTableNamesThirtyMethodsOfKnownCapabilities)
{
    ASSERT_EQ(packMethodCapabilities().size(), 30u);
    for (const auto& [method, capability] : packMethodCapabilities())
        EXPECT_TRUE(packKnownCapabilities().contains(capability)) << method.toStdString();
    EXPECT_EQ(packMethodCapability(QStringLiteral("network.request")), QStringLiteral("network.http"));
    EXPECT_EQ(packMethodCapability(QStringLiteral("host.scanCode")), std::nullopt);
}

TEST_F(ScriptViewModelTest, AdmittedRequestsReachTheNativeHostUnderTheSessionContext)
{
    start({"bms.read", "communication"});
    auto plain = send(QStringLiteral("bms.readProductionInfo"), Json{{"features", nullptr}});
    auto interfaces = send(QStringLiteral("communication.listInterfaces"), Json{{"x", 1}});
    ASSERT_TRUE(hostCalled(2));
    EXPECT_EQ(hostsMade, 1);
    EXPECT_EQ(host->calls[0]->method, "bms.readProductionInfo");
    EXPECT_EQ(host->calls[1]->params, (Json{{"x", 1}}));
    EXPECT_EQ(host->calls[0]->context.sessionId(), model.sessionId());
    EXPECT_EQ(model.pendingRequests(), 2);
    host->calls[0]->answer.resolve(Json{{"serialNumber", "SN-1"}});
    host->calls[1]->answer.resolve(Json::array({"BLE"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return plain->outcome.done && interfaces->outcome.done; }, 10000));
    EXPECT_EQ(*plain->outcome.value, (Json{{"serialNumber", "SN-1"}}));
    EXPECT_EQ(*interfaces->outcome.value, Json::array({"BLE"}));
    EXPECT_EQ(model.pendingRequests(), 0);

    // Writing production features with both capabilities is let through.
    start({"bms.read", "bms.control"});
    auto features = send(QStringLiteral("bms.readProductionInfo"), Json{{"features", 3}});
    ASSERT_TRUE(hostCalled(3));
    EXPECT_EQ(hostsMade, 1); // kept across sessions
    host->calls[2]->answer.resolve(Json(nullptr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return features->outcome.done; }, 10000));
    EXPECT_EQ(features->result(), "ok");
    EXPECT_EQ(model.pendingRequests(), 0);
}

TEST_F(ScriptViewModelTest, TheNinthWaitingRequestIsBusyUntilOneOfTheEightEnds)
{
    start({"bms.read"});
    std::vector<std::unique_ptr<Sent>> waiting;
    for (int i = 0; i < ScriptViewModel::kMaxPendingRequests; ++i)
        waiting.push_back(send(QStringLiteral("bms.readSnapshot"), Json{{"n", i}}));
    ASSERT_TRUE(hostCalled(8));
    EXPECT_EQ(model.pendingRequests(), 8);
    EXPECT_EQ(requestResult(QStringLiteral("bms.readSnapshot")), "BUSY: Too many pending host requests.");
    EXPECT_EQ(host->calls.size(), 8u);

    // One ends with a failure of its own, which reaches the page unchanged.
    host->calls[3]->answer.fail(std::make_exception_ptr(PackHostException(QStringLiteral("NOT_CONNECTED"), QStringLiteral("No BMS."))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting[3]->outcome.done; }, 10000));
    EXPECT_EQ(waiting[3]->result(), "NOT_CONNECTED: No BMS.");
    EXPECT_EQ(model.pendingRequests(), 7);
    auto next = send(QStringLiteral("bms.readSnapshot"), Json{{"n", 8}});
    ASSERT_TRUE(hostCalled(9));
    EXPECT_EQ(model.pendingRequests(), 8);

    for (std::size_t i = 0; i < host->calls.size(); ++i)
        host->calls[i]->answer.resolve(Json{{"n", int(i)}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->outcome.done; }, 10000));
    for (const auto& sent : waiting)
        ASSERT_TRUE(QTest::qWaitFor([&] { return sent->outcome.done; }, 10000));
    EXPECT_EQ(next->result(), "ok");
    EXPECT_EQ(model.pendingRequests(), 0);
}

TEST_F(ScriptViewModelTest, ANewSessionCutsOffTheRequestsOfTheOldOneAtOnce)
{
    const QString first = start({"bms.read", "records.local"});
    auto one = send(QStringLiteral("bms.readSnapshot"));
    auto two = send(QStringLiteral("bms.readIdentity"));
    ASSERT_TRUE(hostCalled(2));
    // A run of the first session waits for its report.
    Json run = testRunParameters(QStringLiteral("run-1"));
    run["reportExpected"] = true;
    auto saved = send(QStringLiteral("records.save"), run);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved->outcome.done; }, 10000));
    ASSERT_EQ(saved->result(), "ok");
    const QString recordId = fromStd((*saved->outcome.value)["recordId"].get<std::string>());

    // The store's end of the first session says it is done with a change.
    QSignalSpy storeChanges(&store, &PackRecordStore::changed);
    const QString second = start({"bms.read"});
    EXPECT_NE(second, first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return one->outcome.done && two->outcome.done; }, 10000));
    EXPECT_EQ(one->result(), "SESSION_EXPIRED: Pack session has ended.");
    EXPECT_EQ(two->result(), "SESSION_EXPIRED: Pack session has ended.");
    EXPECT_FALSE(host->calls[0]->context.active());
    EXPECT_EQ(model.pendingRequests(), 0);
    // The store ended the first session: its waiting report failed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<PackRecord> record = syncAwait(store.get(recordId));
            return record && record->reportState() == QLatin1String("failed") && !storeChanges.isEmpty();
        },
        10000));
    EXPECT_EQ(syncAwait(store.get(recordId))->reportError(), QStringLiteral("REPORT_INTERRUPTED"));

    // A late answer for the old session changes nothing; the new session is served.
    host->calls[0]->answer.resolve(Json{{"late", true}});
    EXPECT_EQ(requestResult(QStringLiteral("bms.readSnapshot"), Json::object(), first),
              "SESSION_EXPIRED: Pack session has ended.");
    auto fresh = send(QStringLiteral("bms.readSnapshot"));
    ASSERT_TRUE(hostCalled(3));
    EXPECT_TRUE(host->calls[2]->context.active());
    host->calls[2]->answer.resolve(Json{{"soc", 80}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh->outcome.done; }, 10000));
    EXPECT_EQ(*fresh->outcome.value, (Json{{"soc", 80}}));
    EXPECT_EQ(model.pendingRequests(), 0);
}

TEST_F(ScriptViewModelTest, TimeOutsOfTheCalledOperationBecomeTheGatesTimeOut)
{
    start({"bms.read"});
    struct Case {
        const char* name;
        std::exception_ptr failure;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"a wait that timed out", std::make_exception_ptr(TimeoutError("wait gave up")), "TIMEOUT: Host request timed out."},
        {"the host's own time-out", std::make_exception_ptr(packTimeoutError()), "TIMEOUT: Host operation timed out."},
        {"any other failure", std::make_exception_ptr(std::runtime_error("disk gone")), "other: disk gone"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto sent = send(QStringLiteral("bms.readLogs"));
        ASSERT_TRUE(hostCalled(i + 1));
        host->calls[i]->answer.fail(cases[i].failure);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sent->outcome.done; }, 10000));
        EXPECT_EQ(sent->result(), cases[i].expected);
        EXPECT_EQ(model.pendingRequests(), 0);
    }
}

TEST_F(ScriptViewModelTest, RecordsGoToTheRecordsApiWithTheLoadedPack)
{
    start({"records.local"});
    auto saved = send(QStringLiteral("records.save"), testRunParameters(QStringLiteral("run-7")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved->outcome.done; }, 10000));
    ASSERT_EQ(saved->result(), "ok");
    const std::string recordId = (*saved->outcome.value)["recordId"];
    EXPECT_EQ(QString::fromStdString(recordId),
              PackRecordStore::recordId(QStringLiteral("com.example.eol"), QStringLiteral("run-7")));
    const std::optional<PackRecord> record = syncAwait(store.get(QString::fromStdString(recordId)));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sourceSession(), model.sessionId());
    EXPECT_EQ(record->row().text(QStringLiteral("package_name")), QStringLiteral("End of line"));
    EXPECT_EQ(record->envelope()["package"]["bodyHash"], toStd(model.loadedPackage()->bodyHash()));
    EXPECT_EQ(record->envelope()["package"]["version"], "1.2.0");
    // A method without a reply value answers null.
    EXPECT_EQ(requestResult(QStringLiteral("records.abortFile"), Json{{"transferId", "none"}}), "ok");
    EXPECT_EQ(hostsMade, 0);
    EXPECT_EQ(model.pendingRequests(), 0);
}

TEST_F(ScriptViewModelTest, APackWithUnknownCapabilitiesIsRefusedAndTheRunningSessionGoesOn)
{
    const QString running = start({"bms.read"});
    exampleBytes = testPackBytes({"host.ui", "bms.teleport"});
    QSignalSpy changes(&model, &ScriptViewModel::changed);
    EXPECT_FALSE(syncAwait(model.loadExample()));
    EXPECT_EQ(model.errorCode(), QStringLiteral("UNSUPPORTED_CAPABILITIES"));
    EXPECT_EQ(model.errorMessage(), QStringLiteral("The Pack requests unsupported host capabilities."));
    EXPECT_EQ(model.sessionId(), running);
    EXPECT_TRUE(model.isPackSessionActive(running));
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(changes.count(), 2); // busy, then the failure

    // A file that is no pack fails with the codec's code; the example's asset path is fixed.
    exampleBytes = "not a pack";
    EXPECT_FALSE(syncAwait(model.loadExample()));
    EXPECT_EQ(model.errorCode(), QStringLiteral("INVALID_HEADER"));
    EXPECT_EQ(assetPaths.back(), ScriptViewModel::kExampleAsset);
    EXPECT_TRUE(model.isPackSessionActive(running));
    // The next action clears the error.
    start({"bms.read"});
    EXPECT_FALSE(model.errorCode());
    EXPECT_EQ(model.fileName(), QStringLiteral("example.bms-pack.js"));
}

TEST_F(ScriptViewModelTest, ASessionIsStartingUntilItsPageReportsReadyOrFails)
{
    EXPECT_FALSE(model.starting());
    const QString first = start({"bms.read"});
    EXPECT_TRUE(model.starting());
    readyPageExporting(PackStateSnapshot{});
    EXPECT_FALSE(model.starting());
    // The page closes while another one is shown; the next page mounts the same session.
    model.detachExporter(first);
    EXPECT_TRUE(model.starting());
    readyPageExporting(PackStateSnapshot{});
    EXPECT_FALSE(model.starting());

    const QString second = start({"bms.read"});
    EXPECT_TRUE(model.starting());
    model.markReady(first); // the old page's report changes nothing
    EXPECT_TRUE(model.starting());
    model.reportError(second, QStringLiteral("SCRIPT_ERROR"), QStringLiteral("Battery model unknown"));
    EXPECT_FALSE(model.starting());
    EXPECT_TRUE(model.loadedPackage());
}

TEST_F(ScriptViewModelTest, SessionIdsDifferEvenWhenTheClockStandsStill)
{
    ScopedVirtualClock time;
    const QString first = start({});
    const QString second = start({});
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.endsWith(QLatin1String("-1")));
    EXPECT_TRUE(second.endsWith(QLatin1String("-2")));
    EXPECT_FALSE(model.isPackSessionActive(first));
    EXPECT_TRUE(model.isPackSessionActive(second));
}

TEST_F(ScriptViewModelTest, OpensAChosenFileAndACancelledDialogChangesNothing)
{
    QFile file(at(QStringLiteral("eol.bms-pack.js")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testPackBytes({"bms.read"}, QStringLiteral("return;\n"), Json{{"limit", 3}}));
    file.close();

    dialog->answers = {std::nullopt};
    EXPECT_FALSE(syncAwait(model.open()));
    EXPECT_TRUE(model.sessionId().isEmpty());
    EXPECT_FALSE(model.errorCode());

    // Single flight: while the dialog is open, every other action returns false at once.
    auto opening = model.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->showing(); }, 10000));
    EXPECT_TRUE(model.busy());
    EXPECT_FALSE(syncAwait(model.loadExample()));
    EXPECT_FALSE(syncAwait(model.open()));
    dialog->close(at(QStringLiteral("eol.bms-pack.js")));
    EXPECT_TRUE(syncAwait(std::move(opening)));
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.fileName(), QStringLiteral("eol.bms-pack.js"));
    EXPECT_EQ(model.loadedPackage()->persistentConfig(), (Json{{"limit", 3}}));
    EXPECT_TRUE(model.isPackSessionActive(model.sessionId()));
    EXPECT_FALSE(model.ready());
    EXPECT_EQ(model.package()->requestedCapabilities, QStringList{QStringLiteral("bms.read")});
}

TEST_F(ScriptViewModelTest, RevisionsOnlyRiseAndASaveKeepsWhatCameAfterItsSnapshot)
{
    start({"bms.read"}, Json{{"limit", 1}});
    for (qint64 revision : {2, 1, 3})
        model.markDirty(model.sessionId(), revision);
    EXPECT_EQ(model.revision(), 3);
    EXPECT_TRUE(model.dirty());

    // Not ready: nothing happens, no dialog.
    EXPECT_FALSE(syncAwait(model.save()));
    EXPECT_TRUE(dialog->suggestedNames.empty());

    PackStateSnapshot snapshot;
    snapshot.state = Json{{"limit", 7}, {"note", "cell 3"}};
    snapshot.revision = 3;
    snapshot.stateSchemaVersion = 4;
    readyPageExporting(snapshot);
    dialog->answers = {at(QStringLiteral("saved.bms-pack.js"))};
    ASSERT_TRUE(syncAwait(model.save()));
    EXPECT_EQ(dialog->suggestedNames.back(), QStringLiteral("example.bms-pack.js"));
    EXPECT_FALSE(model.dirty());
    EXPECT_EQ(model.fileName(), QStringLiteral("saved.bms-pack.js"));
    EXPECT_TRUE(model.ready());
    const QString session = model.sessionId();

    // The file holds the state and the schema version; opening it again restores them.
    dialog->answers = {at(QStringLiteral("saved.bms-pack.js"))};
    ASSERT_TRUE(syncAwait(model.open()));
    EXPECT_NE(model.sessionId(), session);
    EXPECT_EQ(model.loadedPackage()->persistentConfig(), snapshot.state);
    EXPECT_EQ(model.loadedPackage()->metadata()["stateSchemaVersion"], 4);
    EXPECT_EQ(model.loadedPackage()->metadata()["displayName"], "End of line");
    EXPECT_EQ(model.revision(), 0);
    EXPECT_FALSE(model.dirty());

    // A snapshot older than the last reported revision leaves the pack unsaved.
    model.markDirty(model.sessionId(), 3);
    snapshot.revision = 2;
    readyPageExporting(snapshot);
    dialog->answers = {at(QStringLiteral("again.bms-pack.js"))};
    ASSERT_TRUE(syncAwait(model.save()));
    EXPECT_TRUE(model.dirty());
    EXPECT_EQ(model.fileName(), QStringLiteral("again.bms-pack.js"));
}

TEST_F(ScriptViewModelTest, FailedAndCancelledSavesLeaveThePackAsItWas)
{
    start({"bms.read"});
    model.markDirty(model.sessionId(), 1);

    // The user cancels the dialog: no error, nothing written.
    PackStateSnapshot snapshot;
    snapshot.state = Json{{"limit", 2}};
    snapshot.revision = 1;
    readyPageExporting(snapshot);
    dialog->answers = {std::nullopt};
    EXPECT_FALSE(syncAwait(model.save()));
    EXPECT_FALSE(model.errorCode());
    EXPECT_TRUE(model.dirty());

    // The page refuses its state.
    model.attachExporter(model.sessionId(), []() -> QCoro::Task<PackStateSnapshot> {
        throw std::runtime_error("Invalid persistent state.");
        co_return PackStateSnapshot{};
    });
    EXPECT_FALSE(syncAwait(model.save()));
    EXPECT_EQ(model.errorCode(), QStringLiteral("PACK_ERROR"));
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Invalid persistent state."));

    // A state the codec refuses (above 1 MiB) is found before any dialog.
    snapshot.state = Json{{"text", std::string(PackPackageCodec::maxStateBytes, 'x')}};
    readyPageExporting(snapshot);
    const std::size_t dialogs = dialog->suggestedNames.size();
    EXPECT_FALSE(syncAwait(model.save()));
    EXPECT_EQ(model.errorCode(), QStringLiteral("JSON_TOO_LARGE"));
    EXPECT_EQ(dialog->suggestedNames.size(), dialogs);
    EXPECT_EQ(model.fileName(), QStringLiteral("example.bms-pack.js"));
    EXPECT_TRUE(model.dirty());
}

TEST_F(ScriptViewModelTest, AnExportLaterThanTheLimitFailsTheSaveWithATimeOut)
{
    ScopedVirtualClock time;
    start({"bms.read"});
    AsyncOneShot<PackStateSnapshot> never;
    model.attachExporter(model.sessionId(), [never]() -> QCoro::Task<PackStateSnapshot> {
        const std::optional<PackStateSnapshot> snapshot = co_await never.wait();
        co_return *snapshot;
    });
    model.markReady(model.sessionId());
    EXPECT_FALSE(time.clock.run(model.save()));
    EXPECT_EQ(model.errorCode(), QStringLiteral("TIMEOUT"));
    EXPECT_FALSE(model.errorMessage());
    EXPECT_TRUE(dialog->suggestedNames.empty());
    EXPECT_FALSE(model.busy());

    // The page's own export giving up first counts the same.
    model.attachExporter(model.sessionId(), []() -> QCoro::Task<PackStateSnapshot> {
        throw TimeoutError("Package state export timed out.");
        co_return PackStateSnapshot{};
    });
    EXPECT_FALSE(time.clock.run(model.save()));
    EXPECT_EQ(model.errorCode(), QStringLiteral("TIMEOUT"));
    never.resolve(PackStateSnapshot{}); // the first export answers late and goes nowhere
}

TEST_F(ScriptViewModelTest, ReportsOfThePageTouchOnlyItsOwnSession)
{
    const QString old = start({"bms.read", "camera"});
    const QString current = start({"bms.read", "camera"});
    QSignalSpy changes(&model, &ScriptViewModel::changed);
    model.reportError(old, QStringLiteral("SCRIPT_ERROR"), QStringLiteral("old page"));
    model.markReady(old);
    model.markDirty(old, 5);
    model.detachExporter(old);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(model.errorCode());
    EXPECT_EQ(model.revision(), 0);
    EXPECT_TRUE(model.isPackSessionActive(current));
    EXPECT_EQ(model.cameraRequestContext(current).sessionId(), current);
    EXPECT_PACK_FAILURE(model.cameraRequestContext(old), "SESSION_CLOSED", "Package session has ended.");

    // The page closes and is shown again: a new scope for the same session.
    model.markReady(current);
    EXPECT_TRUE(model.ready());
    model.detachExporter(current);
    EXPECT_FALSE(model.ready());
    EXPECT_FALSE(model.isPackSessionActive(current));
    EXPECT_EQ(requestResult(QStringLiteral("bms.readSnapshot")), "SESSION_EXPIRED: Pack session has ended.");
    model.attachExporter(current, []() -> QCoro::Task<PackStateSnapshot> { co_return PackStateSnapshot{}; });
    EXPECT_TRUE(model.isPackSessionActive(current));

    // The page fails: the error shows, the session's requests end.
    auto waiting = send(QStringLiteral("bms.readSnapshot"));
    ASSERT_TRUE(hostCalled(1));
    model.reportError(current, QStringLiteral("SCRIPT_ERROR"), QStringLiteral("Battery model unknown"));
    EXPECT_EQ(model.errorCode(), QStringLiteral("SCRIPT_ERROR"));
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Battery model unknown"));
    EXPECT_FALSE(model.ready());
    EXPECT_TRUE(model.loadedPackage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->outcome.done; }, 10000));
    EXPECT_EQ(waiting->result(), "SESSION_EXPIRED: Pack session has ended.");
    EXPECT_EQ(model.pendingRequests(), 0);

    start({"bms.read"});
    EXPECT_PACK_FAILURE(model.cameraRequestContext(model.sessionId()), "CAPABILITY_DENIED",
                        "Declare camera to use host.scanCode.");
}

TEST_F(ScriptViewModelTest, AfterDisposalEveryRequestEndsAndEveryReportIsIgnored)
{
    const QString session = start({"bms.read"});
    auto waiting = send(QStringLiteral("bms.readSnapshot"));
    ASSERT_TRUE(hostCalled(1));
    QSignalSpy changes(&model, &ScriptViewModel::changed);
    model.dispose();
    EXPECT_TRUE(model.isDisposed());
    EXPECT_EQ(host->disposed, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->outcome.done; }, 10000));
    EXPECT_EQ(waiting->result(), "SESSION_EXPIRED: Pack session has ended.");
    EXPECT_EQ(requestResult(QStringLiteral("bms.readSnapshot"), Json::object(), session),
              "SESSION_EXPIRED: Pack session has ended.");
    model.markDirty(session, 4);
    model.reportError(session, QStringLiteral("SCRIPT_ERROR"), QStringLiteral("late"));
    EXPECT_FALSE(syncAwait(model.loadExample()));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model.revision(), 0);
    EXPECT_EQ(model.pendingRequests(), 0);
}
} // namespace

namespace {
TEST(ScriptViewModelExample, TheShippedExampleIsAValidPackOfKnownCapabilities)
{
    QTemporaryDir dir;
    PackRecordStore store([&dir] { return dir.filePath(QStringLiteral("records")); });
    ScriptViewModel model({.dialog = std::make_shared<ScriptedPackFileDialog>(), .recordStore = &store});
    ASSERT_TRUE(syncAwait(model.loadExample())) << model.errorCode().value_or(QString()).toStdString() << ": "
                                               << model.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(model.fileName(), QStringLiteral("example.bms-pack.js"));
    const PackPackage& example = *model.loadedPackage();
    for (const QString& capability : example.requestedCapabilities())
        EXPECT_TRUE(packKnownCapabilities().contains(capability)) << capability.toStdString();
    // What it teaches: live values, identity and battery information, and a run record with a report.
    for (const char* method : {"bms.readSnapshot", "bms.readIdentity", "bms.readBatteryInfo", "bms.getConnection",
                               "records.save", "records.beginFile", "records.writeChunk", "records.finishFile"})
        EXPECT_TRUE(example.source().contains(QLatin1String(method))) << method;
    EXPECT_TRUE(example.persistentConfig().contains("limits"));
    // Read once; the second load comes from the cache and starts a new session.
    const QString first = model.sessionId();
    ASSERT_TRUE(syncAwait(model.loadExample()));
    EXPECT_NE(model.sessionId(), first);
}
} // namespace
