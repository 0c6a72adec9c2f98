// The administrators' service against a loopback backend, signed in as an administrator:
// the snapshot joins the three collections, and every refused write ends with its error
// and leaves the stored access records exactly as they were.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "appwrite/access_management_exception.h"
#include "appwrite/access_management_service.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/management_error.h"
#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/key_value_store.h"
#include "fakes/memory_session_secret_store.h"
#include "support/access_backend.h"
#include "support/virtual_clock.h"

using namespace access_backend;

namespace {
class AccessManagementServiceTest : public ::testing::Test {
protected:
    // The settings instance is set and the backend seeded before the log-in, which needs the
    // administrator's account to exist. The directory syncs are settled before the service is
    // taken, so that no sync started by the log-in is still sending requests when a test scripts
    // an answer or compares records.
    AccessManagementServiceTest() : store(dir.filePath("preferences.ini"))
    {
        KeyValueStore::setInstance(&store);
        seed(backend);
        server = std::make_unique<ServerService>(ServerService::Dependencies{
            .client = {.endpoint = backend.endpoint(),
                       .projectId = LoopbackBackendServer::kProject,
                       .databaseId = LoopbackBackendServer::kDatabase},
            .versionCollectionId = QStringLiteral("app_versions"),
            .permissions = &permissions,
            .secrets = &keychain});
        run(server->loginEmail(kAdminEmail, kAdminPassword));
        settleSyncs();
        service = AccessManagementService::forServer(*server);
    }
    // Waits out running syncs while the server still exists, then drops the service before the
    // server it was made for. The global store pointer is cleared before the members go: store is
    // destroyed with the fixture, and the pointer would otherwise outlast it.
    ~AccessManagementServiceTest() override
    {
        settleSyncs();
        service.reset();
        server.reset();
        VirtualClock::drainEvents();
        KeyValueStore::setInstance(nullptr);
    }
    void settleSyncs() { vc.clock.advanceUntil([&] { return server->runningDirectorySyncs() == 0; }, Millis(20000)); }
    template<typename T = void>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    // The error a failing operation is classified as; none when it succeeded.
    std::optional<ManagementError> outcome(QCoro::Task<void> task)
    {
        // Catches everything, because the classification has to see whatever type came out.
        // std::current_exception() gives the error only while the handler is running, so it is
        // classified here and not after the block.
        try {
            run(std::move(task));
        } catch (...) {
            return classifyManagementError(std::current_exception());
        }
        return std::nullopt;
    }
    static UserAccessPolicy policy(const char* id, UserAccessPolicy::Fields fields)
    {
        return UserAccessPolicy(QString::fromLatin1(id), std::move(fields));
    }

    // Declaration order matters: store is opened on a path inside dir, so dir comes first and its
    // folder is removed after store is gone. The server is given pointers to keychain and
    // permissions, which therefore stand before it and outlive it.
    QTemporaryDir dir;
    QSettingsKeyValueStore store;
    ScopedVirtualClock vc;
    LoopbackBackendServer backend;
    MemorySessionSecretStore keychain;
    UserPermissions permissions;
    std::unique_ptr<ServerService> server;
    std::shared_ptr<AccessManagementService> service;
};

QStringList userIds(const AccessManagementSnapshot& s)
{
    QStringList ids;
    for (const ManagedUser& u : s.users())
        ids << u.id;
    return ids;
}
} // namespace

TEST_F(AccessManagementServiceTest, TheSnapshotJoinsDirectoryPoliciesAndTemplatesWithoutTheGuest)
{
    const AccessManagementSnapshot s = run(service->load());
    // By name (the id without one), ordinal: capitals first.
    EXPECT_EQ(userIds(s), (QStringList{"u1", "u3", "admin", "deputy", "u2", "u4", "u5"}));
    // Ordinal order in numbers: C is 0x43 and d is 0x64, so Cleo stands at index 1 and the
    // nameless deputy, sorted by its id, at index 3. The indexes used here rest on the order
    // checked above.
    const ManagedUser& cleo = s.users()[1];
    EXPECT_EQ(cleo.name, "Cleo");
    EXPECT_FALSE(cleo.policy) << "a directory entry without a policy";
    EXPECT_EQ(s.users()[3].name, "") << "a policy without a directory entry";

    QStringList names;
    for (const AccessTemplate& t : s.templates())
        names << t.name();
    EXPECT_EQ(names, (QStringList{"Admins", "Factory", "Service", "Spare"}));
    // Guests are kept apart: the four names above and these two ids make up the six seeded
    // templates. guest_default is a guest by its id and guest2 by its name, and neither appears
    // among templates().
    EXPECT_EQ(s.guestTemplateIds(), (QSet<QString>{"guest_default", "guest2"})) << "a malformed guest template is not parsed";
    EXPECT_EQ(s.references("factory"), 1) << "a disabled policy counts";
    EXPECT_EQ(s.references("spare"), 0);

    std::map<QString, bool> protectedUsers;
    for (const ManagedUser& u : s.users())
        protectedUsers[u.id] = s.isProtected(u);
    EXPECT_EQ(protectedUsers, (std::map<QString, bool>{{"u1", false}, {"u3", false}, {"admin", true}, {"deputy", true},
                                                       {"u2", false}, {"u4", false}, {"u5", false}}));
}

TEST_F(AccessManagementServiceTest, AMalformedRecordFailsTheLoadAsInvalidDataAndGrantsNothing)
{
    struct Case {
        const char* collection;
        const char* id;
        Json data;
    };
    // Each record has one kind of fault: a string for a boolean, a number for a string, a string
    // for a list, a number inside a list, missing lists. The last one has a well-formed
    // allow_features, so only ble_prefixes can be what fails it.
    const Case cases[] = {
        {"user_access", "u6", Json{{"enabled", "yes"}}},
        {"user_access", "u6", Json{{"template_id", 12}}},
        {"user_access", "u6", Json{{"feature_additions", "config.read"}}},
        {"user_access", "u6", Json{{"ble_prefix_additions", Json::array({"QV", 3})}}},
        {"access_templates", "t9", Json{{"name", "No lists"}}},
        {"access_templates", "t9", Json{{"name", "Bad prefixes"}, {"allow_features", strings({})}, {"ble_prefixes", "QV"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.dump());
        backend.putDocument(c.collection, c.id, c.data);
        try {
            run(service->load());
            ADD_FAILURE() << "loaded";
        } catch (...) {
            EXPECT_EQ(classifyManagementError(std::current_exception()), ManagementError::invalidData);
        }
        backend.removeDocument(c.collection, c.id);
    }
    EXPECT_FALSE(permissions.allows(AppFeature::configWrite));
}

TEST_F(AccessManagementServiceTest, SavesCreateAndUpdateTheRecordsWithNormalisedLists)
{
    // The three additions shrink to one: " logs.clear " is trimmed, the second is then a duplicate
    // and the empty one is dropped. The prefixes go the same way, from "AB" and " AB" to a single
    // AB. u3 has no policy yet, so this save creates the record.
    run(service->saveUser(policy("u3", {.templateId = "service",
                                        .featureAdditions = {" logs.clear ", "logs.clear", ""},
                                        .blePrefixAdditions = {"AB", " AB"}})));
    Json stored = *backend.document("user_access", "u3");
    EXPECT_EQ(stored["template_id"], "service");
    EXPECT_EQ(stored["feature_additions"], strings({"logs.clear"}));
    EXPECT_EQ(stored["ble_prefix_additions"], strings({"AB"}));
    EXPECT_EQ(stored["$permissions"], Json::array());

    run(service->saveUser(policy("u2", {.enabled = false})));
    EXPECT_EQ((*backend.document("user_access", "u2"))["enabled"], false);
    EXPECT_EQ((*backend.document("user_access", "u2"))["feature_additions"], Json::array());

    run(service->saveTemplate(AccessTemplate("ignored", "  Night shift ", {"charts.read"}, {"NS", "NS"}), true));
    const std::vector<Json> templates = backend.documents("access_templates");
    // Looked up by its trimmed name, because the id is not known here: for a new template the id
    // inside the AccessTemplate is not used and another one is chosen.
    const auto created = std::find_if(templates.begin(), templates.end(),
                                      [](const Json& d) { return d.value("name", "") == "Night shift"; });
    ASSERT_NE(created, templates.end());
    EXPECT_NE((*created)["$id"], "ignored");
    EXPECT_EQ((*created)["ble_prefixes"], strings({"NS"}));

    run(service->saveTemplate(AccessTemplate("spare", "Spare", {"logs.read"}, {}), false));
    EXPECT_EQ((*backend.document("access_templates", "spare"))["allow_features"], strings({"logs.read"}));
    run(service->deleteTemplate("spare"));
    EXPECT_FALSE(backend.document("access_templates", "spare"));
}

// Each case arranges the backend, runs one write, compares the error and the records, and then
// puts everything back. All cases share one service and one backend, so what a case left behind
// would reach the next one.
TEST_F(AccessManagementServiceTest, EveryRefusedWriteEndsWithItsErrorAndChangesNothing)
{
    using S = AccessManagementService;
    using Op = std::function<QCoro::Task<void>(S&)>;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Op operation;
        ManagementError expected;
    };
    // These builders wrap the call instead of making it, so nothing is sent until the loop invokes
    // the Op, after arrange has run. Values are captured by copy, since the arguments are gone by
    // the time the table is used.
    auto saveUser = [](UserAccessPolicy p) { return Op([p](S& s) { return s.saveUser(p); }); };
    auto saveTemplate = [](AccessTemplate t, bool isNew) { return Op([t, isNew](S& s) { return s.saveTemplate(t, isNew); }); };
    auto remove = [](const char* id) { return Op([id = QString::fromLatin1(id)](S& s) { return s.deleteTemplate(id); }); };
    auto none = [] {};
    // Names and features are judged after trimming: " access.manage" with its leading space is
    // refused, and so is " guest_default" as a new name. Removing management is refused as much as
    // granting it. Cases with none start from the seeded records; the others first change what the
    // backend holds or how it answers.
    const Case cases[] = {
        {"a policy granting management", none, saveUser(policy("u2", {.featureAdditions = {"access.manage"}})),
         ManagementError::protectedConfiguration},
        {"a policy removing management", none, saveUser(policy("u2", {.featureRemovals = {" access.manage"}})),
         ManagementError::protectedConfiguration},
        {"a policy bound to an administrator template", none, saveUser(policy("u2", {.templateId = "admins"})),
         ManagementError::protectedConfiguration},
        {"a policy bound to the guest id", none, saveUser(policy("u2", {.templateId = "guest_default"})),
         ManagementError::protectedConfiguration},
        {"a policy bound to a guest by name", none, saveUser(policy("u2", {.templateId = "guest2"})),
         ManagementError::protectedConfiguration},
        {"the guest policy", none, saveUser(policy("guest_default", {})), ManagementError::protectedConfiguration},
        {"an administrator's stored policy", none, saveUser(policy("admin", {})), ManagementError::protectedConfiguration},
        {"a user of an administrator template", none, saveUser(policy("deputy", {})),
         ManagementError::protectedConfiguration},
        {"a vanished template", none, saveUser(policy("u5", {.templateId = "gone"})), ManagementError::missingTemplate},
        {"a template granting management", none,
         saveTemplate(AccessTemplate("spare", "Spare", {"access.manage"}, {}), false), ManagementError::protectedConfiguration},
        {"a new template named as the guest", none,
         saveTemplate(AccessTemplate({}, " guest_default", {}, {}), true), ManagementError::protectedConfiguration},
        {"the stored administrator template", none,
         saveTemplate(AccessTemplate("admins", "Admins", {"config.read"}, {}), false), ManagementError::protectedConfiguration},
        {"the guest template", none, remove("guest_default"), ManagementError::protectedConfiguration},
        {"an administrator template", none, remove("admins"), ManagementError::protectedConfiguration},
        {"a name of spaces", none, saveTemplate(AccessTemplate({}, "   ", {}, {}), true), ManagementError::invalidData},
        {"a template a disabled policy uses", none, remove("factory"), ManagementError::templateInUse},
        {"a template bound meanwhile",
         [&] { backend.putDocument("user_access", "u3", Json{{"template_id", "spare"}}); }, remove("spare"),
         ManagementError::templateInUse},
        {"a template deleted meanwhile", [&] { backend.removeDocument("access_templates", "spare"); }, remove("spare"),
         ManagementError::server},
        {"a first policy another administrator created meanwhile",
         [&] {
             // The other administrator's record lands just after this one's read.
             backend.putDocument("user_access", "u3", Json{{"enabled", false}});
             // One GET is answered 404 although the record is stored, so the save takes the user
             // for one without a policy and tries to create it. The create then meets the existing
             // id and ends as a conflict instead of overwriting the other record.
             backend.failNext("/databases/main/collections/user_access/documents/u3",
                              ScriptedAnswer::json(404, Json{{"message", "Document not found"}, {"code", 404}}), "GET");
         },
         saveUser(policy("u3", {})), ManagementError::conflict},
        {"another account signed in between the confirmations",
         [&] {
             // Runs when the template is read during the save, so the session belongs to deputy
             // for what follows. The write must not go out under an account other than the one
             // that started it.
             backend.onNext("/databases/main/collections/access_templates/documents/spare",
                            [&] { backend.switchSessionsTo("deputy"); }, "GET");
         },
         saveTemplate(AccessTemplate("spare", "Renamed", {}, {}), false), ManagementError::permission},
        {"a collection that refuses the write",
         [&] { backend.restrictWrites("access_templates", {QStringLiteral("deputy")}); }, remove("spare"),
         ManagementError::permission},
        {"a server error", [&] { backend.failNext("/databases/main/collections/user_access/documents", ScriptedAnswer::json(500, Json{{"message", "boom"}}), "PATCH"); },
         saveUser(policy("u2", {})), ManagementError::network},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = accessDocuments(backend);
        c.arrange();
        // The comparison is with the records after arrange, not with before, because arrange may
        // write too: in the case of a template bound meanwhile, arranged has a policy for u3 that
        // before lacks.
        const auto arranged = accessDocuments(backend);
        EXPECT_EQ(outcome(c.operation(*service)), c.expected);
        EXPECT_EQ(accessDocuments(backend), arranged) << "nothing is written";
        // Back to the seeded records and the administrator's session for the next case.
        for (const auto& [collection, documents] : before) {
            // Deleting first matters: putting the old records back over the present ones would
            // leave behind a record that arrange added, such as the policy for u3.
            for (const Json& d : backend.documents(collection))
                backend.removeDocument(collection, fromStd(d["$id"].get<std::string>()));
            for (const Json& d : documents) {
                Json data = d;
                const QString id = fromStd(data["$id"].get<std::string>());
                // These members describe the record and are not part of its data, so they are
                // taken out before it is stored again. The creation time is handed over separately
                // to keep the record equal to the seeded one.
                for (const char* member : {"$id", "$createdAt", "$permissions"})
                    data.erase(member);
                backend.putDocument(collection, id, data, {}, fromStd(d["$createdAt"].get<std::string>()));
            }
        }
        // One case narrows the writers and another switches the session to deputy, so both are
        // reset every time. Access is refreshed last, when the session is the administrator's once
        // more, so that the next case starts with the administrator's rights.
        backend.restrictWrites("access_templates", {QStringLiteral("admin"), QStringLiteral("deputy")});
        backend.switchSessionsTo("admin");
        run(server->refreshAccess());
    }
}

TEST(ManagementErrorClassification, FailuresMapOntoWhatTheAdministratorIsTold)
{
    auto of = [](auto error) { return classifyManagementError(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(AccessManagementException(AccessManagementIssue::templateInUse)), ManagementError::templateInUse);
    EXPECT_EQ(of(AccessManagementException(AccessManagementIssue::missingTemplate)), ManagementError::missingTemplate);
    EXPECT_EQ(of(AccessFormatError("Empty template name")), ManagementError::invalidData);
    // Among the 4xx codes, 401 and 403 mean rights, 409 a conflict, and 400 and 404 a refusal by
    // the server. 408 and 429 count as network failures together with the 5xx codes. Status 0 is
    // what the client reports when no usable answer came.
    const std::pair<int, ManagementError> statuses[] = {
        {401, ManagementError::permission}, {403, ManagementError::permission}, {409, ManagementError::conflict},
        {400, ManagementError::server},     {404, ManagementError::server},     {408, ManagementError::network},
        {429, ManagementError::network},    {0, ManagementError::network},      {302, ManagementError::network},
        {500, ManagementError::network},    {503, ManagementError::network},
    };
    for (const auto& [status, expected] : statuses)
        EXPECT_EQ(of(AppwriteException(status, "x")), expected) << status;
    EXPECT_EQ(of(std::runtime_error("timed out")), ManagementError::network);
}

// A write whose answer is cut inside its head was done all the same: the record read back
// says so, and the write counts as done. Each write went out once.
TEST_F(AccessManagementServiceTest, AWriteWhoseAnswerWasCutIsReadBackAndCountsAsDone)
{
    const QByteArray templates = "/databases/main/collections/access_templates/documents";
    const QByteArray users = "/databases/main/collections/user_access/documents";
    using S = AccessManagementService;
    struct Case {
        const char* what;
        QByteArray path;
        QByteArray method;
        std::function<QCoro::Task<void>(S&)> operation;
        std::function<bool()> stored;
    };
    // A create goes to the collection's path and an update or delete to the record's, which is why
    // the paths differ. The new template is given the id night1 so that stored can find it. The
    // first policy is for u3, which has none in the seeded records.
    const Case cases[] = {
        {"a template deleted", templates + "/spare", "DELETE", [](S& s) { return s.deleteTemplate("spare"); },
         [&] { return !backend.document("access_templates", "spare"); }},
        {"a template updated", templates + "/spare", "PATCH",
         [](S& s) { return s.saveTemplate(AccessTemplate("spare", "Late", {"logs.read"}, {}), false); },
         [&] { return backend.document("access_templates", "spare")->value("name", "") == "Late"; }},
        {"a new template", templates, "POST",
         [](S& s) { return s.saveTemplate(AccessTemplate({}, "Night Shift", {}, {"NS"}), true, "night1"); },
         [&] { return backend.document("access_templates", "night1")->value("name", "") == "Night Shift"; }},
        {"a policy updated", users + "/u2", "PATCH", [](S& s) { return s.saveUser(policy("u2", {.enabled = false})); },
         [&] { return backend.document("user_access", "u2")->value("enabled", true) == false; }},
        {"a first policy", users, "POST", [](S& s) { return s.saveUser(policy("u3", {.templateId = "service"})); },
         [&] { return backend.document("user_access", "u3")->value("template_id", "") == "service"; }},
    };
    // Each request on a connection opened for it: a kept connection that breaks off may
    // take a write again (the dead kept connection tests).
    backend.http.setKeepAlive(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // spare is written anew for each case because the first one deletes it and the second
        // renames it.
        backend.putDocument("access_templates", "spare",
                            Json{{"name", "Spare"}, {"allow_features", strings({"charts.read"})}, {"ble_prefixes", strings({})}});
        backend.http.clearRequests();
        backend.cutNext(c.path, c.method);
        EXPECT_EQ(outcome(c.operation(*service)), std::nullopt) << "read back as done";
        EXPECT_TRUE(c.stored());
        std::size_t writes = 0;
        // Counted by method over all paths, so a write sent to another record would show as well;
        // the reads made to check the outcome do not count.
        for (const RecordedRequest& r : backend.http.requests())
            writes += r.method == c.method ? 1 : 0;
        EXPECT_EQ(writes, 1u) << "sent once";
    }
}

// When the record cannot be read back either, the write's network failure stands; saving
// the same new template again creates it under the same id, whose "already exists" is that
// earlier attempt: one template, with the values of the last attempt.
TEST_F(AccessManagementServiceTest, SavingANewTemplateAgainAfterACutAnswerMakesNoDuplicate)
{
    const QByteArray templates = "/databases/main/collections/access_templates/documents";
    const QString id = service->newTemplateId();
    // Each request on a connection opened for it (a kept connection that breaks off may
    // take a write again); every read after the write fails (Qt sends a read again), until
    // the attempt has ended.
    backend.http.setKeepAlive(false);
    // Both hooks wait for the same POST. The template is stored and its answer cut, and from then
    // on the backend is down, so the read that would have settled the outcome fails as well.
    auto cutAndUnreadable = [&] {
        backend.cutNext(templates, "POST");
        backend.onNext(templates, [&] { backend.setDown(true); }, "POST");
    };
    auto named = [&](const char* name) {
        int n = 0;
        for (const Json& d : backend.documents("access_templates"))
            n += d.value("name", "") == name ? 1 : 0;
        return n;
    };
    // The first round repeats the same values. The second changes the name between the attempts,
    // so finding Night Shift B under the id shows that the repeat also updated the record and did
    // not merely accept it as existing.
    for (const char* retried : {"Night Shift", "Night Shift B"}) {
        SCOPED_TRACE(retried);
        backend.removeDocument("access_templates", id);
        cutAndUnreadable();
        EXPECT_EQ(outcome(service->saveTemplate(AccessTemplate({}, "Night Shift", {}, {"NS"}), true, id)),
                  ManagementError::network);
        backend.setDown(false);
        EXPECT_EQ(named("Night Shift"), 1) << "the first attempt was done";
        EXPECT_EQ(outcome(service->saveTemplate(AccessTemplate({}, retried, {}, {"NS"}), true, id)), std::nullopt);
        EXPECT_EQ(backend.documents("access_templates").size(), 7u) << "the six seeded and the new one";
        EXPECT_EQ(backend.document("access_templates", id)->value("name", ""), retried);
    }
    // A delete that was not done, and cannot be read back: its failure stands.
    backend.failNext(templates + "/spare", ScriptedAnswer::closed(), "DELETE");
    // The closed answer takes the place of the delete, so spare is still stored; with the backend
    // down the service cannot find that out.
    backend.onNext(templates + "/spare", [&] { backend.setDown(true); }, "DELETE");
    EXPECT_EQ(outcome(service->deleteTemplate("spare")), ManagementError::network);
    backend.setDown(false);
    EXPECT_TRUE(backend.document("access_templates", "spare"));
    // Nor is a delete that the record shows was not done taken as done.
    backend.failNext(templates + "/spare", ScriptedAnswer::closed(), "DELETE");
    // This time the backend stays up and the read-back finds spare. That is proof that the delete
    // was not done, and the network failure is reported.
    EXPECT_EQ(outcome(service->deleteTemplate("spare")), ManagementError::network);
    EXPECT_TRUE(backend.document("access_templates", "spare"));
}
