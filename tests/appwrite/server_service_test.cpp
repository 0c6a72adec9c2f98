// The session service against a loopback backend, with the grant cache on a real
// preference file and the session in a keychain that survives a "restart" (new objects).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "appwrite/appwrite_exception.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/key_value_store.h"
#include "fakes/memory_session_secret_store.h"
#include "support/log_capture.h"
#include "support/loopback_backend_server.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"
#include "support/text_list.h"

namespace {
const QString kAnn = QStringLiteral("ann@example.com");
const QString kAnnPassword = QStringLiteral("ann-pass-1");
const QString kBob = QStringLiteral("bob@example.com");
const QString kBobPassword = QStringLiteral("bob-pass-2");

// A complete version document. The empty addresses count as present, so a test makes the document
// unusable by removing or retyping a single member.
Json versionDocument(const char* version, int build)
{
    return Json{{"version", version}, {"build_number", build}, {"info", "Fixes"}, {"url_ios", ""}, {"url_mac", ""},
                {"url_apk", ""}, {"url_google_play", ""}, {"url_linux", ""}, {"url_windows", "https://dl"}};
}

// The backend, the preference file and the keychain last for the whole test, while service and
// permissions are replaced by restart(). What survives a restart therefore comes from one of those
// three.
class ServerServiceTest : public ::testing::Test {
protected:
    // The accounts and documents are in place before restart() builds the first service. Ann gets
    // her rights through the service template, Bob and the administrator through additions of
    // their own, and the guest template is found by its id because it has no name.
    ServerServiceTest() : store(dir.filePath("preferences.ini"))
    {
        KeyValueStore::setInstance(&store);
        backend.addUser("u1", kAnn, kAnnPassword, "Ann");
        backend.addUser("u2", kBob, kBobPassword, "Bob");
        backend.addUser("admin", "root@example.com", "root-pass", "Root");
        backend.putDocument("access_templates", "service",
                            Json{{"name", "Service"}, {"allow_features", textList({"config.read", "logs.read"})},
                                 {"ble_prefixes", textList({"QV"})}});
        backend.putDocument("access_templates", "guest_default",
                            Json{{"allow_features", textList({"charts.read"})}, {"ble_prefixes", textList({"ZWB"})}});
        backend.putDocument("user_access", "u1", Json{{"template_id", "service"}, {"enabled", true}});
        backend.putDocument("user_access", "u2", Json{{"feature_additions", textList({"script.read"})}});
        backend.putDocument("user_access", "admin", Json{{"feature_additions", textList({"access.manage"})}});
        restart();
    }
    // The order matters: directory syncs end while the service still exists, the service goes
    // before the permissions it points to, and events that are still queued run before the global
    // store pointer is cleared.
    ~ServerServiceTest() override
    {
        settleSyncs();
        service.reset();
        VirtualClock::drainEvents();
        KeyValueStore::setInstance(nullptr);
    }

    // A new process: new permissions and service over the same preference file and keychain.
    void restart()
    {
        settleSyncs();
        // The service holds a bare pointer to permissions, so it has to go before that object is
        // replaced.
        service.reset();
        permissions = std::make_unique<UserPermissions>();
        service = std::make_unique<ServerService>(ServerService::Dependencies{
            .client = {.endpoint = backend.endpoint(),
                       .projectId = LoopbackBackendServer::kProject,
                       .databaseId = LoopbackBackendServer::kDatabase},
            .versionCollectionId = QStringLiteral("app_versions"),
            .permissions = permissions.get(),
            .secrets = &keychain});
    }
    // Waits until the service reports no running directory sync, for 20000 ms at most. Tests call
    // it before they read user_directory, since the entry is written by a sync that the service
    // counts apart from the sign-in.
    void settleSyncs()
    {
        if (service)
            vc.clock.advanceUntil([&] { return service->runningDirectorySyncs() == 0; }, Millis(20000));
    }
    template<typename T = void>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    // Gives back the expected exception so that a test can check status and message. Without one,
    // the test is marked as failed and goes on with status -1, which equals none of the expected
    // statuses. Exceptions of other types are not caught.
    AppwriteException failure(QCoro::Task<void> task)
    {
        try {
            run(std::move(task));
        } catch (const AppwriteException& e) {
            return e;
        }
        ADD_FAILURE() << "no AppwriteException";
        return AppwriteException(-1, {});
    }
    // The same for tasks that result in a text, which is dropped because getting one means that
    // the expected failure did not come.
    AppwriteException failure(QCoro::Task<QString> task)
    {
        try {
            run(std::move(task));
        } catch (const AppwriteException& e) {
            return e;
        }
        ADD_FAILURE() << "no AppwriteException";
        return AppwriteException(-1, {});
    }

    QTemporaryDir dir;
    QSettingsKeyValueStore store;
    ScopedVirtualClock vc;
    LoopbackBackendServer backend;
    MemorySessionSecretStore keychain;
    std::unique_ptr<UserPermissions> permissions;
    std::unique_ptr<ServerService> service;
};
} // namespace

TEST_F(ServerServiceTest, SignInGivesTheAccountItsGrantAndDirectoryEntryAndSignOutTheGuestGrant)
{
    EXPECT_TRUE(run(service->isInitialized()));
    EXPECT_FALSE(service->currentUser());
    EXPECT_TRUE(permissions->allows(AppFeature::chartsRead)) << "the guest grant while online";

    run(service->loginEmail(kAnn, kAnnPassword));
    ASSERT_TRUE(service->currentUser());
    EXPECT_EQ(service->currentUser()->id, "u1");
    EXPECT_EQ(service->currentUser()->email, kAnn);
    EXPECT_TRUE(service->online());
    EXPECT_FALSE(service->busy());
    EXPECT_TRUE(permissions->allows(AppFeature::configRead));
    EXPECT_TRUE(permissions->allows(AppFeature::logsRead));
    // Ann's grant replaces the guest grant and is not added to it, so charts.read is gone.
    EXPECT_FALSE(permissions->allows(AppFeature::chartsRead));
    EXPECT_EQ(permissions->blePrefixes(), QStringList{"QV"});

    settleSyncs();
    const std::vector<Json> directory = backend.documents("user_directory");
    ASSERT_EQ(directory.size(), 1u);
    EXPECT_EQ(directory[0]["user_id"], "u1");
    EXPECT_EQ(directory[0]["name"], "Ann");
    // The entry names its own user for reading and updating and nobody else. The last test shows
    // that an entry with a wider read right is not taken as the user's.
    EXPECT_EQ(directory[0]["$permissions"], textList({"read(\"user:u1\")", "update(\"user:u1\")"}));

    run(service->logout());
    EXPECT_FALSE(service->currentUser());
    EXPECT_TRUE(permissions->signedOut());
    EXPECT_TRUE(permissions->allows(AppFeature::chartsRead));
    EXPECT_FALSE(permissions->allows(AppFeature::configRead));
    EXPECT_EQ(backend.sessionCount(), 0u) << "the backend session was deleted";
    EXPECT_FALSE(keychain.secret);
}

// Ann is signed in when the wrong password is tried. The attempt costs her the earlier session and
// grant even though it fails, so what remains is a guest.
TEST_F(ServerServiceTest, AWrongPasswordFailsWithTheBackendsRefusalAndLeavesTheGuestGrant)
{
    run(service->loginEmail(kAnn, kAnnPassword));
    LogCapture log;
    const AppwriteException refused = failure(service->loginEmail(kAnn, QStringLiteral("wrong-pass-9")));
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(refused.message(), "Invalid credentials. Please check the email and password.");
    EXPECT_FALSE(service->currentUser());
    EXPECT_FALSE(service->busy());
    EXPECT_FALSE(permissions->allows(AppFeature::configRead)) << "the first user's grant is gone";
    EXPECT_TRUE(permissions->allows(AppFeature::chartsRead));
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains("wrong-pass-9")) << line.toStdString();
        EXPECT_FALSE(line.contains("secret-")) << line.toStdString();
    }
}

// A 401 is a definite answer: the service is online and the user becomes a guest. The 503, the
// 429, an unreadable body and a backend that is down say nothing about the session, so Ann keeps
// the cached grant and the service counts as offline.
TEST_F(ServerServiceTest, StartUpFollowsWhatTheAccountCheckAnswers)
{
    run(service->loginEmail(kAnn, kAnnPassword));
    settleSyncs();
    struct Case {
        const char* what;
        std::optional<ScriptedAnswer> account; // none: the backend is down
        bool online;
        bool annKeepsHerGrant;
    };
    const Case cases[] = {
        {"no session any more (401)", ScriptedAnswer::json(401, Json{{"message", "no session"}}), true, false},
        {"server error (503)", ScriptedAnswer::json(503, Json::object()), false, true},
        {"rate limited (429)", ScriptedAnswer::json(429, Json::object()), false, true},
        {"unreadable answer", [] { ScriptedAnswer a; a.body = "<html>"; a.contentType = "text/html"; return a; }(), false, true},
        {"backend down", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from Ann signed in with her grant cached.
        run(service->loginEmail(kAnn, kAnnPassword));
        settleSyncs();
        restart();
        // Puts the stored grant into the new permissions before the service makes contact, so
        // init() has something to keep or to replace.
        run(permissions->restoreCache());
        // The scripted answer is limited to GET, so it meets the account read and not another
        // method on that path.
        if (c.account)
            backend.failNext("/account", *c.account, "GET");
        else
            backend.setDown(true);
        run(service->init());
        backend.setDown(false);
        EXPECT_EQ(service->online(), c.online);
        EXPECT_EQ(permissions->allows(AppFeature::configRead), c.annKeepsHerGrant);
        EXPECT_EQ(permissions->fromCache(), c.annKeepsHerGrant);
        if (c.online) {
            EXPECT_TRUE(permissions->signedOut());
            EXPECT_TRUE(permissions->allows(AppFeature::chartsRead)) << "the guest grant, loaded online";
        }
        restart();
    }
}

// An address no call may go to fails every call before its first wait: the start-up, a
// refresh and a later check each end offline with the cached grant, and nothing is asked.
TEST_F(ServerServiceTest, ARefusedAddressEndsEveryFirstContactOfflineWithTheCachedGrant)
{
    run(service->loginEmail(kAnn, kAnnPassword));
    settleSyncs();
    for (const char* endpoint : {"http://example.com/v1", "ftp://backend.example.org/v1", "987654321"}) {
        SCOPED_TRACE(endpoint);
        // restart() cannot be used here because it sets the loopback endpoint. The order of
        // replacement is the same as there.
        service.reset();
        permissions = std::make_unique<UserPermissions>();
        run(permissions->restoreCache());
        service = std::make_unique<ServerService>(ServerService::Dependencies{
            .client = {.endpoint = QString::fromLatin1(endpoint), .projectId = LoopbackBackendServer::kProject},
            .permissions = permissions.get(),
            .secrets = &keychain});
        EXPECT_FALSE(service->endpointAllowed());
        // Taken after the sign-in and its syncs, so an equal count afterwards means that the three
        // calls below sent the backend nothing.
        const std::size_t asked = backend.requestCount();
        run(service->init());
        run(service->refreshAccess());
        EXPECT_FALSE(run(service->isInitialized()));
        EXPECT_FALSE(service->online());
        EXPECT_EQ(permissions->userId(), QStringLiteral("u1"));
        EXPECT_TRUE(permissions->allows(AppFeature::configRead));
        EXPECT_EQ(backend.requestCount(), asked);
    }
    restart();
}

TEST_F(ServerServiceTest, AnAccountCheckThatNeverAnswersEndsAtItsLimitWithTheCachedGrant)
{
    run(service->loginEmail(kAnn, kAnnPassword));
    settleSyncs();
    restart();
    run(permissions->restoreCache());
    // The request is left without a reply, so init() can end only through its own time limit,
    // which the virtual clock reaches without a real wait.
    backend.failNext("/account", ScriptedAnswer::never(), "GET");
    run(service->init());
    EXPECT_FALSE(service->online());
    EXPECT_TRUE(permissions->isUsingOfflineCache());
    EXPECT_EQ(permissions->userId(), QStringLiteral("u1"));
}

// A sign-out without a connection cannot delete the backend session, which therefore still exists
// when the connection returns. Taking it up again would undo the sign-out, so the next refresh has
// to end as a guest.
TEST_F(ServerServiceTest, ASessionThatOutlivedALocalSignOutIsNotTakenUpAgain)
{
    run(service->loginEmail(kAnn, kAnnPassword));
    backend.setDown(true);
    // This failed refresh is what makes the service notice that it is offline, and logout() then
    // skips the backend.
    run(service->refreshAccess());
    ASSERT_FALSE(service->online());
    const std::size_t before = backend.requestCount();
    run(service->logout());
    EXPECT_EQ(backend.requestCount(), before) << "an offline sign-out asks the backend nothing";
    EXPECT_FALSE(permissions->grant());
    EXPECT_EQ(permissions->blePrefixes(), QStringList{"ZWB"});

    backend.setDown(false);
    run(service->refreshAccess());
    EXPECT_TRUE(service->online());
    EXPECT_FALSE(service->currentUser()) << "the surviving backend session is ignored";
    EXPECT_TRUE(permissions->allows(AppFeature::chartsRead));
    EXPECT_FALSE(permissions->allows(AppFeature::configRead));
}

TEST_F(ServerServiceTest, NeitherASignOutDuringARefreshNorAnotherSignInLeavesTheFirstUsersGrant)
{
    run(service->loginEmail(kAnn, kAnnPassword));
    // A refresh whose policy read is still on its way, overtaken by a sign-out.
    backend.holdNext("/databases/main/collections/user_access/documents/u1");
    test_detail::Outcome<void> refresh;
    auto running = test_detail::capture(service->refreshAccess(), &refresh);
    // Waits until the policy request has reached the backend and is held there. Otherwise the
    // sign-out could come before the read and the test would miss the overlap.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return backend.http.heldCount() == 1; }));
    run(service->logout());
    // The policy for u1 arrives now, after the sign-out, and must not be applied.
    ASSERT_TRUE(backend.releaseHeld());
    vc.clock.advanceUntil([&] { return refresh.done; });
    EXPECT_FALSE(service->currentUser());
    EXPECT_FALSE(permissions->allows(AppFeature::configRead));
    EXPECT_NE(permissions->userId(), QStringLiteral("u1"));

    run(service->loginEmail(kAnn, kAnnPassword));
    // Bob signs in without a sign-out in between. His policy adds script.read alone, so
    // config.read would be a leftover of Ann's grant.
    run(service->loginEmail(kBob, kBobPassword));
    EXPECT_EQ(permissions->userId(), QStringLiteral("u2"));
    EXPECT_TRUE(permissions->allows(AppFeature::scriptRead));
    EXPECT_FALSE(permissions->allows(AppFeature::configRead));
    EXPECT_EQ(backend.sessionCount(), 1u) << "the first session was deleted before the second was made";
}

TEST_F(ServerServiceTest, ARefreshDuringASignInReturnsAtOnceWithoutAsking)
{
    run(service->isInitialized());
    // The log-in waits for its session until the test lets it have it.
    backend.holdNext("/account/sessions/email");
    test_detail::Outcome<void> login;
    auto running = test_detail::capture(service->loginEmail(kAnn, kAnnPassword), &login);
    // Checked before the event loop turns: the flag is set before loginEmail() first waits, so
    // calls made meanwhile see it.
    ASSERT_TRUE(service->busy());
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return backend.http.heldCount() == 1; }));
    ASSERT_TRUE(service->busy());
    const std::size_t before = backend.requestsTo("/account").size();
    // Each answers at once, without a turn of the event loop.
    QCoro::Task<void> refresh = service->refreshAccess();
    EXPECT_TRUE(refresh.isReady()) << "returns at once";
    EXPECT_NO_THROW(syncAwait(std::move(refresh)));
    // A failure is stored in the task and comes out when the task is awaited, so these two lines
    // do not throw and messageOf() collects the texts.
    QCoro::Task<QString> jwt = service->createCloudConfigJwt();
    QCoro::Task<QString> manage = service->confirmManagementAccess();
    ASSERT_TRUE(jwt.isReady());
    ASSERT_TRUE(manage.isReady());
    auto messageOf = [](QCoro::Task<QString> task) {
        try {
            syncAwait(std::move(task));
        } catch (const AppwriteException& e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    };
    EXPECT_EQ(messageOf(std::move(jwt)), "Signed-in account required");
    EXPECT_EQ(messageOf(std::move(manage)), "Management unavailable");
    EXPECT_EQ(backend.requestsTo("/account").size(), before);
    // Lets the sign-in finish, which shows that the calls made meanwhile have not disturbed it and
    // leaves no task open when the fixture is taken down.
    ASSERT_TRUE(backend.releaseHeld());
    vc.clock.advanceUntil([&] { return login.done; });
    EXPECT_EQ(service->currentUser()->id, "u1");
}

TEST_F(ServerServiceTest, TheLatestVersionNeedsEveryMember)
{
    struct Case {
        const char* what;
        std::optional<Json> document;
        std::optional<VersionApp> expected;
    };
    // The two broken variants differ from the complete document in one member each: one lacks
    // url_windows, the other has the build number as the text "20", which is not converted.
    Json noWindows = versionDocument("2.0.0", 20);
    noWindows.erase("url_windows");
    Json textBuild = versionDocument("2.0.0", 20);
    textBuild["build_number"] = "20";
    const Case cases[] = {
        {"complete", versionDocument("2.0.0", 20), VersionApp{"2.0.0", 20, "Fixes"}},
        {"without url_windows", noWindows, std::nullopt},
        {"build number as text", textBuild, std::nullopt},
        {"no document", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend.removeDocument("app_versions", "v1");
        backend.removeDocument("app_versions", "v0");
        if (c.document) {
            // An older complete document with build 3 stands beside the one under test, so a
            // fallback to it would show as version 1.0.0.
            backend.putDocument("app_versions", "v0", versionDocument("1.0.0", 3));
            backend.putDocument("app_versions", "v1", *c.document);
        }
        // A new service per case, so that a version read for an earlier case cannot pass for the
        // result of this one.
        restart();
        run(service->init());
        if (c.expected && c.document) {
            EXPECT_EQ(service->getLastVersionInfo(), c.expected) << "the highest build number";
        } else {
            const std::optional<VersionApp> got = service->getLastVersionInfo();
            // An incomplete latest document gives nothing, never the older one.
            EXPECT_EQ(got, std::nullopt);
        }
    }
    // The query sorts by build_number downwards and asks for one document, which is why an
    // unusable latest document is not made up for by the older one.
    const RecordedRequest read = backend.requestsTo("/databases/main/collections/app_versions/documents").back();
    EXPECT_EQ(LoopbackBackendServer::queriesOf(read),
              (std::vector<Json>{Json{{"method", "orderDesc"}, {"attribute", "build_number"}},
                                 Json{{"method", "limit"}, {"values", {1}}}}));
}

// The refusals differ: 403 for an account without access.manage, 503 when the backend cannot be
// asked, 401 for the token when nobody is signed in. A grant held in memory does not suffice,
// since the administrator is refused as soon as the connection fails.
TEST_F(ServerServiceTest, ManagementIsConfirmedOnlyOnlineForAnAdministrator)
{
    run(service->loginEmail(kAnn, kAnnPassword));
    EXPECT_EQ(failure(service->confirmManagementAccess()).status(), 403);
    EXPECT_EQ(run(service->createCloudConfigJwt()), "jwt-for-u1");

    run(service->loginEmail("root@example.com", "root-pass"));
    EXPECT_EQ(run(service->confirmManagementAccess()), "admin");
    backend.setDown(true);
    const AppwriteException offline = failure(service->confirmManagementAccess());
    EXPECT_EQ(offline.status(), 503);
    EXPECT_EQ(offline.message(), "Online connection required");
    backend.setDown(false);

    run(service->logout());
    EXPECT_EQ(failure(service->createCloudConfigJwt()).status(), 401);
}

TEST_F(ServerServiceTest, TheDirectoryKeepsTheEarliestEntryAndIgnoresForeignReadableOnes)
{
    const QStringList own{"read(\"user:u1\")", "update(\"user:u1\")"};
    // The later entry is stored first, so the order of storing does not agree with the dates and
    // choosing the first stored one would be noticed.
    backend.putDocument("user_directory", "late", Json{{"user_id", "u1"}, {"name", "Old"}}, own, "2026-02-01T00:00:00.000+00:00");
    backend.putDocument("user_directory", "early", Json{{"user_id", "u1"}, {"name", "Older"}}, own, "2026-01-01T00:00:00.000+00:00");
    run(service->loginEmail(kAnn, kAnnPassword));
    settleSyncs();
    EXPECT_EQ((*backend.document("user_directory", "early"))["name"], "Ann") << "the earliest entry is renamed";
    EXPECT_EQ((*backend.document("user_directory", "late"))["name"], "Old");
    EXPECT_EQ(backend.documents("user_directory").size(), 2u) << "no second entry";

    // The entry names u2 but carries a read right for anyone, so the sync passes it over and makes
    // one with the proper rights. Together, b1 and the new entry give the count of 2.
    backend.putDocument("user_directory", "b1", Json{{"user_id", "u2"}, {"name", "Bob"}},
                        {"read(\"user:u2\")", "read(\"any\")"});
    run(service->loginEmail(kBob, kBobPassword));
    settleSyncs();
    int bobs = 0;
    for (const Json& d : backend.documents("user_directory"))
        bobs += d["user_id"] == "u2";
    EXPECT_EQ(bobs, 2) << "an entry readable by others is not Bob's; a proper one was made";
}
