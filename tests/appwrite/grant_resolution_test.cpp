// Turning a user's policy and template, or the guest template, into the current grant,
// with the stored copy on a real preference file: which answers are definite (an empty
// grant, cached) and which mean the backend could not be reached (the cached grant stays).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "appwrite/access_template.h"
#include "appwrite/appwrite_access_store.h"
#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/user_access_policy.h"
#include "appwrite/user_permissions.h"
#include "core/async_one_shot.h"
#include "core/key_value_store.h"
#include "support/log_capture.h"
#include "support/loopback_backend_server.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"
#include "support/text_list.h"

namespace {
using Reply = std::function<Json()>; // returns data or throws

Reply data(Json d) { return [d] { return d; }; }
// The throw happens when the Reply is called, inside the coroutine answer(), so it reaches whoever
// awaits the task.
Reply refusal(int status) { return [status]() -> Json { throw AppwriteException(status, QStringLiteral("refused %1").arg(status)); }; }

// The Reply is taken by value, so the coroutine frame owns its copy and does not depend on the
// reader lambda that made the call.
QCoro::Task<Json> answer(Reply reply) { co_return reply(); }
QCoro::Task<std::optional<Json>> guestAnswer(std::function<std::optional<Json>()> reply) { co_return reply(); }

// One UserPermissions lives through a whole test, so consecutive calls to load() act on what the
// previous one left in memory and in the preference file.
class GrantResolutionTest : public ::testing::Test {
protected:
    GrantResolutionTest() : store(dir.filePath("preferences.ini")) { KeyValueStore::setInstance(&store); }
    // Runs before the members are destroyed, so the global pointer is cleared while store still
    // exists.
    ~GrantResolutionTest() override { KeyValueStore::setInstance(nullptr); }

    // Runs one loadAccess() to its end with scripted readers. No user means a guest load, and a
    // template id missing from the map is answered with 404. A refusal that loadAccess() let
    // through would come out of run() and fail the test.
    void load(std::optional<QString> user, Reply policy, std::map<QString, Reply> templates = {},
              std::function<std::optional<Json>()> guest = [] { return std::nullopt; })
    {
        auto readPolicy = [policy](QString) { return answer(policy); };
        auto readTemplate = [templates](QString id) {
            const auto it = templates.find(id);
            return answer(it == templates.end() ? refusal(404) : it->second);
        };
        auto readGuest = [guest] { return guestAnswer(guest); };
        vc.clock.run(permissions.loadAccess(readPolicy, readGuest, readTemplate, user));
    }
    std::optional<Json> stored() const { return PreferencesAccessCache().read(); }

    QTemporaryDir dir;
    QSettingsKeyValueStore store;
    ScopedVirtualClock vc;
    UserPermissions permissions;
};
} // namespace

TEST_F(GrantResolutionTest, APolicyAndItsTemplateGiveTheGrant)
{
    const Json adminTemplate{{"name", "Service"}, {"allow_features", textList({"config.read", "config.write"})},
                             {"ble_prefixes", textList({"ZWB", "QV"})}};
    struct Case {
        const char* what;
        Json policy;
        QStringList features;
        QStringList prefixes;
    };
    // In the third case " service " is trimmed to find the template, whose features config.read
    // and config.write gain logs.read and lose config.write, leaving config.read and logs.read. Of
    // the prefixes ZWB and QV, the removal " QV" is trimmed and takes out QV, leaving ZWB.
    const Case cases[] = {
        {"disabled with a template: nothing at all, not even the default prefix",
         Json{{"enabled", false}, {"template_id", "service"}}, {}, {}},
        {"individual additions are trimmed and de-duplicated",
         Json{{"feature_additions", textList({" config.read ", "config.read", ""})}}, {"config.read"}, {}},
        {"template, additions, removals, in order of first appearance",
         Json{{"template_id", " service "}, {"feature_additions", textList({"logs.read"})},
              {"feature_removals", textList({"config.write"})}, {"ble_prefix_removals", textList({" QV"})}},
         {"config.read", "logs.read"}, {"ZWB"}},
        {"null members count as absent", Json{{"template_id", nullptr}, {"enabled", nullptr}, {"feature_additions", nullptr}},
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(QStringLiteral("u1"), data(c.policy), {{QStringLiteral("service"), data(adminTemplate)}});
        ASSERT_TRUE(permissions.grant());
        EXPECT_EQ(permissions.grant()->features(), c.features);
        EXPECT_EQ(permissions.grant()->blePrefixes(), c.prefixes);
        // Where the policy leaves no prefix, the list must stay empty here as well and not turn
        // into the ZWB that the failed reads of the next test give.
        EXPECT_EQ(permissions.blePrefixes(), c.prefixes);
        EXPECT_FALSE(permissions.fromCache());
        EXPECT_FALSE(permissions.loading());
        ASSERT_TRUE(stored());
        EXPECT_EQ((*stored())["snapshot"]["userId"], "u1");
    }
}

// Malformed data and the statuses 403 and 404 count as answers: the load ends with a grant that
// exists but has no features. That differs from having no grant, which is what an unreachable
// backend leaves to a user without a cached one.
TEST_F(GrantResolutionTest, DefiniteAnswersLeaveTheUserAnEmptyGrantThatIsCached)
{
    struct Case {
        const char* what;
        Reply policy;
        std::map<QString, Reply> templates;
        const char* logged;
    };
    // The padding shows that the name is trimmed before it is compared. In the case with t1 the
    // name alone gives the guest template away.
    const Json guestNamed{{"name", " guest_default "}, {"allow_features", textList({"logs.read"})}, {"ble_prefixes", textList({})}};
    // Leaving ble_prefixes out makes a bound template invalid as a whole, so its logs.read is not
    // granted either. A guest template with unusable members is treated more mildly in the next
    // test.
    const Case cases[] = {
        {"a list member that is a text", data(Json{{"feature_removals", "config.write"}}), {}, "Invalid feature_removals"},
        {"enabled of the wrong type", data(Json{{"enabled", "yes"}}), {}, "Invalid user access policy"},
        {"no policy document", refusal(404), {}, "refused 404"},
        {"no right to read it", refusal(403), {}, "refused 403"},
        {"bound to the guest template by id", data(Json{{"template_id", "guest_default"}}),
         {{QStringLiteral("guest_default"), data(guestNamed)}}, "Guest template cannot be assigned"},
        {"bound to a template named guest_default", data(Json{{"template_id", "t1"}}),
         {{QStringLiteral("t1"), data(guestNamed)}}, "Guest template cannot be assigned"},
        {"bound to a template that does not exist", data(Json{{"template_id", "gone"}}), {}, "refused 404"},
        {"a template without prefixes", data(Json{{"template_id", "t2"}}),
         {{QStringLiteral("t2"), data(Json{{"allow_features", textList({"logs.read"})}})}}, "Invalid access template"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        load(QStringLiteral("u1"), c.policy, c.templates);
        ASSERT_TRUE(permissions.grant());
        EXPECT_EQ(permissions.userId(), QStringLiteral("u1"));
        EXPECT_TRUE(permissions.grant()->features().isEmpty());
        EXPECT_EQ(permissions.blePrefixes(), QStringList{"ZWB"});
        EXPECT_FALSE(permissions.fromCache());
        EXPECT_TRUE(log.contains(QStringLiteral("读取授权配置失败: ") + QLatin1String(c.logged)));
        ASSERT_TRUE(stored());
        EXPECT_EQ((*stored())["snapshot"]["features"], Json::array()) << "the empty grant is cached";
    }
}

// The policy reader is set to answer 500, so a guest load that asked for a policy would show up as
// an unreachable backend.
TEST_F(GrantResolutionTest, TheGuestTemplateGivesTheGuestGrant)
{
    struct Case {
        const char* what;
        std::function<std::optional<Json>()> guest;
        bool grant;
        QStringList features;
        QStringList prefixes;
    };
    // An absent template or members of the wrong type fall back to no features and the prefix ZWB,
    // whereas an empty list is valid and stays empty. A lookup that throws leaves no grant, yet
    // blePrefixes() still gives ZWB.
    const Case cases[] = {
        {"no template stored", [] { return std::nullopt; }, true, {}, {"ZWB"}},
        {"features and prefixes",
         [] { return Json{{"allow_features", textList({"charts.read"})}, {"ble_prefixes", textList({"QV"})}}; }, true,
         {"charts.read"}, {"QV"}},
        {"an empty prefix list hides every device", [] { return Json{{"allow_features", textList({})}, {"ble_prefixes", textList({})}}; },
         true, {}, {}},
        {"members that do not normalise", [] { return Json{{"allow_features", "x"}, {"ble_prefixes", 3}}; }, true, {}, {"ZWB"}},
        {"two guest templates: no grant at all",
         []() -> std::optional<Json> { throw AccessFormatError(QStringLiteral("Multiple guest_default templates found")); },
         false, {}, {"ZWB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(std::nullopt, refusal(500), {}, c.guest);
        EXPECT_EQ(permissions.grant().has_value(), c.grant);
        if (c.grant)
            EXPECT_EQ(permissions.grant()->features(), c.features);
        EXPECT_EQ(permissions.blePrefixes(), c.prefixes);
        EXPECT_FALSE(permissions.allows(AppFeature::configCloudBrowse)) << "never cloud configuration for a guest";
    }
}

// The steps build on each other: the first load stores the grant of u1, the refusals must leave it
// alone, the second object reads it back and the load for u2 removes it.
TEST_F(GrantResolutionTest, AnUnreachableBackendKeepsAValidCachedGrantOrLeavesNone)
{
    const Json policy{{"feature_additions", textList({"logs.read"})}};
    load(QStringLiteral("u1"), data(policy));
    ASSERT_TRUE(permissions.allows(AppFeature::logsRead));

    // None of these statuses says anything about the user's rights, so the grant stays, unlike 403
    // and 404, which replace it with an empty one.
    for (const int status : {0, 408, 429, 500, 503}) {
        SCOPED_TRACE(status);
        load(QStringLiteral("u1"), refusal(status));
        EXPECT_TRUE(permissions.allows(AppFeature::logsRead));
        EXPECT_TRUE(permissions.fromCache());
        EXPECT_TRUE(permissions.isUsingOfflineCache());
    }
    // Another process start: nothing in memory, the stored grant is restored.
    UserPermissions restarted;
    auto readPolicy = [](QString) { return answer(refusal(0)); };
    auto readTemplate = [](QString) { return answer(refusal(0)); };
    auto readGuest = [] { return guestAnswer([] { return std::nullopt; }); };
    vc.clock.run(restarted.loadAccess(readPolicy, readGuest, readTemplate, QStringLiteral("u1")));
    EXPECT_TRUE(restarted.allows(AppFeature::logsRead));
    EXPECT_TRUE(restarted.fromCache());

    // Another user while unreachable: no grant, the user known, the stored grant removed.
    load(QStringLiteral("u2"), refusal(503));
    // The cached grant belongs to u1 and must not serve u2, so the same failure leaves no grant
    // here.
    EXPECT_FALSE(permissions.grant());
    EXPECT_EQ(permissions.userId(), QStringLiteral("u2"));
    EXPECT_TRUE(permissions.fromCache());
    ASSERT_TRUE(stored());
    EXPECT_FALSE(stored()->contains("snapshot"));
}

// Two loads for the same user are open at once and the older one is answered first. The load
// started last decides, so an outdated answer cannot set the grant.
TEST_F(GrantResolutionTest, ALaterLoadOvertakesAnEarlierOneThatStillWaits)
{
    AsyncOneShot<Json> first;
    AsyncOneShot<Json> second;
    // The lambda captures nothing and takes the shot by value, so the suspended coroutine does not
    // depend on a closure that may be gone. The copy shares its state with the original, whose
    // resolve() wakes it.
    auto waitFor = [](AsyncOneShot<Json> shot) -> QCoro::Task<Json> {
        const std::optional<Json> value = co_await shot.wait();
        co_return *value;
    };
    int calls = 0;
    // The first policy read waits on first and later ones on second, which fits runA and runB
    // because runA is started before runB.
    auto readPolicy = [&](QString) { return waitFor(++calls == 1 ? first : second); };
    auto readTemplate = [](QString) { return answer(refusal(404)); };
    auto readGuest = [] { return guestAnswer([] { return std::nullopt; }); };
    test_detail::Outcome<void> a, b;
    auto runA = test_detail::capture(permissions.loadAccess(readPolicy, readGuest, readTemplate, QStringLiteral("u1")), &a);
    auto runB = test_detail::capture(permissions.loadAccess(readPolicy, readGuest, readTemplate, QStringLiteral("u1")), &b);
    first.resolve(Json{{"feature_additions", textList({"logs.read"})}});
    vc.clock.advanceUntil([&] { return a.done; });
    EXPECT_TRUE(a.done);
    EXPECT_FALSE(permissions.grant()) << "the overtaken load changes nothing";
    // The end of the overtaken load must not clear the flag while the second one still waits.
    EXPECT_TRUE(permissions.loading());
    second.resolve(Json{{"feature_additions", textList({"charts.read"})}});
    vc.clock.advanceUntil([&] { return b.done; });
    EXPECT_TRUE(permissions.allows(AppFeature::chartsRead));
    EXPECT_FALSE(permissions.allows(AppFeature::logsRead));
    EXPECT_FALSE(permissions.loading());
}

TEST(AccessRecords, PoliciesAndTemplatesKeepTheirStoredForm)
{
    const UserAccessPolicy policy = UserAccessPolicy::fromData(
        "u1", Json{{"template_id", " t1 "}, {"feature_additions", textList({" access.manage", "logs.read", "logs.read"})}});
    EXPECT_EQ(policy.templateId(), "t1");
    EXPECT_TRUE(policy.enabled());
    EXPECT_TRUE(policy.hasManagementMarker());
    // The stored form is the normalised one: texts trimmed, the second logs.read dropped, absent
    // members written with their defaults. The extra parentheses keep the commas inside the braces
    // from splitting the macro arguments.
    EXPECT_EQ(policy.toData(), (Json{{"template_id", "t1"}, {"enabled", true},
                                     {"feature_additions", textList({"access.manage", "logs.read"})},
                                     {"feature_removals", Json::array()}, {"ble_prefix_additions", Json::array()},
                                     {"ble_prefix_removals", Json::array()}}));
    // The policy is bound to t1, so resolving it without a template, or with t9, throws instead of
    // giving a grant from the additions alone.
    EXPECT_THROW(policy.resolve(nullptr), AccessFormatError) << "Missing bound template";
    const AccessTemplate other = AccessTemplate::fromData("t9", Json{{"allow_features", textList({})}, {"ble_prefixes", textList({})}});
    EXPECT_THROW(policy.resolve(&other), AccessFormatError);
    EXPECT_EQ(other.name(), "t9") << "the id stands in for a missing name";

    const AccessTemplate admin =
        AccessTemplate::fromData("a", Json{{"name", " Admins "}, {"allow_features", textList({"access.manage"})}, {"ble_prefixes", textList({})}});
    EXPECT_EQ(admin.name(), "Admins");
    EXPECT_TRUE(admin.isAdministrator());
    EXPECT_TRUE(admin.isProtected());
    EXPECT_FALSE(admin.isGuest());
    // The id x does not matter when the trimmed name matches. A name that is not a text is no
    // match and raises no error.
    EXPECT_TRUE(AccessTemplate::isGuestAccessTemplate("x", Json{{"name", " guest_default"}}));
    EXPECT_FALSE(AccessTemplate::isGuestAccessTemplate("x", Json{{"name", 7}}));
}

TEST(AppwriteAccessStore, ListsPageByPageAndFindsTheGuestTemplate)
{
    LoopbackBackendServer backend;
    AppwriteClient client({.endpoint = backend.endpoint(), .projectId = LoopbackBackendServer::kProject,
                           .databaseId = LoopbackBackendServer::kDatabase});
    AppwriteAccessStore store(client);
    // Zero padding to three digits makes the order of the ids as text the same as their numeric
    // order, so d000 and d099 are the first and last record.
    for (int i = 0; i < 100; ++i)
        backend.putDocument("user_directory", QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0')),
                            Json{{"user_id", "u"}, {"name", "N"}});
    const std::vector<AccessRecord> all = syncAwait(store.list(AccessCollection::directory));
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front().id, "d000");
    EXPECT_EQ(all.back().id, "d099");
    EXPECT_EQ(all.front().data, (Json{{"user_id", "u"}, {"name", "N"}})) << "without the backend's own members";
    const auto requests = backend.requestsTo("/databases/main/collections/user_directory/documents");
    // A full page cannot tell whether more follows, so 100 records take a third request, which
    // continues after d099, the last id of the second page.
    ASSERT_EQ(requests.size(), 3u) << "50, 50 and an empty page";
    EXPECT_EQ(LoopbackBackendServer::queriesOf(requests[2]).back(), (Json{{"method", "cursorAfter"}, {"values", {"d099"}}}));

    EXPECT_EQ(syncAwait(store.readGuestTemplate()), std::nullopt) << "no template by name, none by id (404)";
    backend.putDocument("access_templates", "guest_default", Json{{"allow_features", textList({"charts.read"})}, {"ble_prefixes", textList({})}});
    EXPECT_EQ((*syncAwait(store.readGuestTemplate()))["allow_features"], textList({"charts.read"}));
    // The document with the id guest_default is still there but has no name, so g1 is the single
    // match by name and no conflict arises.
    backend.putDocument("access_templates", "g1", Json{{"name", "guest_default"}, {"allow_features", textList({})}, {"ble_prefixes", textList({})}});
    EXPECT_EQ((*syncAwait(store.readGuestTemplate()))["name"], "guest_default") << "a template named so comes first";
    backend.putDocument("access_templates", "g2", Json{{"name", "guest_default"}, {"allow_features", textList({})}, {"ble_prefixes", textList({})}});
    EXPECT_THROW(syncAwait(store.readGuestTemplate()), AccessFormatError);
    // Two templates named guest_default are still stored, so a query that got through would throw
    // AccessFormatError. The other exception type shows that the 503 itself came out.
    backend.failNext("/databases/main/collections/access_templates/documents", ScriptedAnswer::json(503, Json::object()));
    EXPECT_THROW(syncAwait(store.readGuestTemplate()), AppwriteException) << "other failures are passed on";
}
