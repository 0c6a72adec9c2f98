/*
 * Checks how permission grants are parsed, judged, expired, cached and recovered, against real
 * settings storage and a virtual clock. Most tests build a grant with the fixture, put it into
 * UserPermissions either directly through _apply or through a stored JSON document and
 * restoreCache or _recover, and then read the resulting rights. The clock and the key-value store
 * are process-wide instances, so the fixture installs them before a test body runs and a test that
 * swaps one must put it back. Time moves only when a test advances the clock, which makes expiry
 * checks exact to the millisecond.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "appwrite/app_feature.h"
#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/user_permissions.h"
#include "core/key_value_store.h"
#include "fakes/memory_key_value_store.h"
#include "support/virtual_clock.h"
#include "support/log_capture.h"

namespace {
// The LL suffix keeps later products in 64 bits: 365 days are 31,536,000,000 ms, more than a
// 32-bit int can hold.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
const QString kCacheKey = QString::fromLatin1(PreferencesAccessCache::kKey);

// Reaches the steps that the grant resolution from the backend uses.
class TestPermissions : public UserPermissions {
public:
    using UserPermissions::_apply;
    using UserPermissions::_nextGeneration;
    using UserPermissions::_persist;
    using UserPermissions::_recover;
    // Writes the flag directly, with no request running and no signal sent, so a test can combine
    // loading with a grant that is already applied.
    void setLoading(bool loading) { _loading = loading; }
};

// Virtual time that remembers the longest delay asked for: no single wait may exceed what
// one system timer interval can hold.
class DelayRecordingClock final : public Clock {
public:
    // Installs itself as the process-wide clock on construction. Create it before the call whose
    // timers should be recorded, because timers already scheduled went straight to the inner
    // clock.
    explicit DelayRecordingClock(VirtualClock& inner) : _inner(inner) { Clock::setInstance(this); }
    // Hands the role back to the inner clock, which therefore has to outlive this object.
    ~DelayRecordingClock() override { Clock::setInstance(&_inner); }
    QDateTime nowUtc() const override { return _inner.nowUtc(); }
    qint64 steadyMs() const override { return _inner.steadyMs(); }
    TimerHandle schedule(Millis delay, std::function<void()> fn) override
    {
        // The delay is noted before it is forwarded. The inner clock still owns the timer, so
        // advancing the inner clock fires callbacks scheduled through here.
        longest = std::max(longest, delay);
        return _inner.schedule(delay, std::move(fn));
    }
    Millis longest{0};

private:
    VirtualClock& _inner;
};

// Gives each test its own virtual clock and an INI-backed store in a temporary directory, so
// nothing written by one test is seen by the next.
class PermissionsTest : public ::testing::Test {
protected:
    // The store's path is built from dir, so dir has to be declared before store. The store is
    // registered in the constructor body, once it is fully built.
    PermissionsTest() : store(dir.filePath(QStringLiteral("prefs.ini"))) { KeyValueStore::setInstance(&store); }
    // Unregisters the store while it still exists, since members are destroyed after this body and
    // the global pointer would otherwise dangle.
    ~PermissionsTest() override { KeyValueStore::setInstance(nullptr); }

    QDateTime now() const { return vc.clock.nowUtc(); }

    // Age is counted back from virtual now: 0 means fetched this instant, and kValiditySeconds
    // puts the expiry exactly at now. A user of nullopt makes a guest grant.
    CachedAccess grant(std::optional<QString> user, QStringList features, QStringList prefixes = {QStringLiteral("ZWB")},
                       qint64 ageSeconds = 10) const
    {
        return CachedAccess(std::move(user), std::move(features), std::move(prefixes), now().addSecs(-ageSeconds));
    }

    // Writes the cache behind the back of UserPermissions, so a test can plant documents that
    // class would not write itself.
    void storeDocument(const Json& document) { store.setString(kCacheKey, fromStd(document.dump())); }

    // Returns a null Json when the key is absent, which lets callers compare documents without
    // checking for presence first.
    Json storedDocument() const
    {
        const auto text = store.getString(kCacheKey);
        return text ? parseJsonOrDiscard(*text) : Json();
    }

    // Without a snapshot the member is left out rather than set to null, the same form that
    // _recover and signOut are expected to leave behind.
    static Json cacheDocument(const std::optional<CachedAccess>& snapshot, bool signedOut = false)
    {
        Json document = {{"version", 1}, {"signedOut", signedOut}};
        if (snapshot)
            document["snapshot"] = snapshot->toJson();
        return document;
    }

    // Drives the coroutine on the virtual clock until it finishes, so asynchronous calls can be
    // checked like plain ones.
    template<typename T = void>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }

    // Declared first, so it is destroyed last and the virtual clock outlasts the other members.
    ScopedVirtualClock vc;
    QTemporaryDir dir;
    QSettingsKeyValueStore store;
};
} // namespace

TEST(AppFeature, TwentyOneFeaturesInOrderWithIdsAndPageKeys)
{
    const auto& features = allAppFeatures();
    ASSERT_EQ(features.size(), 21u);
    QStringList names, ids, pages;
    for (std::size_t i = 0; i < features.size(); ++i) {
        // Each enum value has to equal its position in the list, so inserting or moving a feature
        // shifts the values after it and shows up here.
        EXPECT_EQ(static_cast<std::size_t>(features[i]), i);
        names << appFeatureName(features[i]);
        ids << featureId(features[i]);
        pages << pageKey(features[i]);
        EXPECT_EQ(appFeatureFromId(featureId(features[i])), features[i]);
    }
    // Comparing the joined text pins spelling and order at once. The three lists run in parallel:
    // entry 10 is currentOffset, control.current_offset and page control.
    EXPECT_EQ(names.join(','),
              "batteryInfoWrite,configRead,configWrite,configImport,configExport,configCloudUpload,configCloudBrowse,"
              "configCloudDownload,configCloudDelete,currentOffset,currentCalibration,timeCalibration,"
              "serialCalibration,reset,factoryReset,firmwareUpgrade,logsRead,logsClear,chartsRead,scriptRead,"
              "accessManage");
    EXPECT_EQ(ids.join(','),
              "battery_info.write,config.read,config.write,config.import,config.export,config.cloud.upload,"
              "config.cloud.browse,config.cloud.download,config.cloud.delete,control.current_offset,"
              "control.current_calibration,control.time_calibration,control.serial_calibration,control.reset,"
              "control.factory_reset,firmware.upgrade,logs.read,logs.clear,charts.read,script.read,access.manage");
    EXPECT_EQ(pages.join(','),
              "batteryWrite,config,config,config,config,config,config,config,config,control,control,control,control,"
              "control,control,control,logs,logs,charts,script,accessManagement");

    QStringList cloud;
    for (auto f : features) {
        if (isCloudConfig(f))
            cloud << appFeatureName(f);
    }
    EXPECT_EQ(cloud.join(','), "configCloudUpload,configCloudBrowse,configCloudDownload,configCloudDelete");
    // Lookup neither trims nor folds case, so an id that differs by one space or one capital names
    // no feature.
    EXPECT_FALSE(appFeatureFromId(QStringLiteral(" config.read")));
    EXPECT_FALSE(appFeatureFromId(QStringLiteral("Config.Read")));
}

TEST_F(PermissionsTest, GrantParsesOnlyItsOwnShapeAndIsValidForExactly365Days)
{
    // The time is written with milliseconds and a Z because the round trip below compares the
    // complete JSON, including the text of the date.
    const Json good = {{"userId", "u1"},
                       {"features", {"config.read", "x"}},
                       {"blePrefixes", {"ZWB"}},
                       {"fetchedAt", "2025-06-01T08:00:00.000Z"}};
    const auto parsed = CachedAccess::parse(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->userId(), QStringLiteral("u1"));
    EXPECT_EQ(parsed->features(), (QStringList{"config.read", "x"}));
    EXPECT_EQ(parsed->toJson(), good) << "the JSON form reads back as the same grant";

    // Replaces one member of an otherwise good document, so a rejection can be blamed on that
    // member alone. The lambda below does the same by removal.
    auto with = [&](const char* member, Json value) {
        Json copy = good;
        copy[member] = std::move(value);
        return CachedAccess::parse(copy).has_value();
    };
    auto without = [&](const char* member) {
        Json copy = good;
        copy.erase(member);
        return CachedAccess::parse(copy).has_value();
    };
    // A null user and a missing user both mean a guest grant, while the empty string and the
    // number below are refused instead of being read as guest.
    EXPECT_TRUE(with("userId", nullptr));
    EXPECT_TRUE(without("userId"));
    EXPECT_FALSE(CachedAccess::parse(Json{{"userId", nullptr}, {"features", Json::array()},
                                          {"blePrefixes", Json::array()}, {"fetchedAt", "2025-06-01T08:00:00Z"}})
                     ->userId());
    EXPECT_FALSE(with("userId", ""));
    EXPECT_FALSE(with("userId", 7));
    EXPECT_FALSE(with("fetchedAt", "yesterday"));
    EXPECT_FALSE(with("fetchedAt", 1717228800));
    EXPECT_FALSE(without("fetchedAt"));
    // One entry of the wrong type rejects the whole grant; the valid ids beside it are not
    // salvaged.
    EXPECT_FALSE(with("features", {"config.read", 1}));
    EXPECT_FALSE(with("features", "config.read"));
    EXPECT_FALSE(without("blePrefixes"));
    EXPECT_FALSE(with("blePrefixes", nullptr));
    // Json::array is spelled out because plain braces around one value could be taken as a copy of
    // that value instead of an array holding it.
    EXPECT_FALSE(CachedAccess::parse(Json::array({good})));
    EXPECT_FALSE(CachedAccess::parse(Json("text")));

    // A time with an offset is the same instant in UTC.
    const auto offset = CachedAccess::parse(Json{{"features", Json::array()}, {"blePrefixes", Json::array()},
                                                 {"fetchedAt", "2025-06-01T10:00:00+02:00"}});
    ASSERT_TRUE(offset);
    // 10:00 at +02:00 is 08:00 UTC, the time in the good document.
    EXPECT_EQ(offset->fetchedAt(), parsed->fetchedAt());
    // Checked separately because QDateTime equality compares instants and would also accept a
    // value still carrying its offset.
    EXPECT_EQ(offset->fetchedAt().timeSpec(), Qt::UTC);

    const QDateTime fetched = parsed->fetchedAt();
    // 365 × 86,400 s = 31,536,000 s. Validity is half open: the fetch instant counts, the expiry
    // instant does not, and the last valid moment is 1 ms before it.
    EXPECT_EQ(parsed->expiresAt(), fetched.addSecs(31'536'000));
    EXPECT_FALSE(parsed->isValidAt(fetched.addMSecs(-1))) << "a grant from the future is not valid";
    EXPECT_TRUE(parsed->isValidAt(fetched));
    EXPECT_TRUE(parsed->isValidAt(parsed->expiresAt().addMSecs(-1)));
    EXPECT_FALSE(parsed->isValidAt(parsed->expiresAt()));
}

TEST_F(PermissionsTest, RulesForPlainCloudAndManagementFeatures)
{
    // Holds browse but not upload on purpose, so a true cloudUpload in a case can come only from
    // access.manage.
    const QStringList all = {"config.read", "config.cloud.browse", "access.manage"};
    struct Case {
        const char* what;
        std::optional<QString> user;
        QStringList features;
        bool fromCache;
        bool loading;
        bool configRead, cloudBrowse, cloudUpload, manage;
    };
    // Compare the first two rows: online, access.manage is in force and brings upload with it.
    // From the cache, management is off, so upload falls to false while browse stays true through
    // its own id. The guest_default row shows that the bar on cloud rights depends on the user and
    // holds even where management is allowed.
    const Case cases[] = {
        {"online user with everything", QStringLiteral("u1"), all, false, false, true, true, true, true},
        {"cached grant never manages", QStringLiteral("u1"), all, true, false, true, true, false, false},
        {"no management while loading", QStringLiteral("u1"), all, false, true, true, true, false, false},
        {"guest grant has no cloud", std::nullopt, all, false, false, true, false, false, false},
        {"guest_default has no cloud", QStringLiteral("guest_default"), all, false, false, true, false, false, true},
        {"management implies cloud", QStringLiteral("u1"), {"access.manage"}, false, false, false, true, true, true},
        {"cloud id alone", QStringLiteral("u1"), {"config.cloud.browse"}, true, false, false, true, false, false},
        {"empty grant", QStringLiteral("u1"), {}, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPermissions p;
        // The grant goes in first and the loading flag second, so the flag read by the checks is
        // the one the case asks for.
        p._apply(grant(c.user, c.features), c.fromCache);
        p.setLoading(c.loading);
        EXPECT_EQ(p.allows(AppFeature::configRead), c.configRead);
        EXPECT_EQ(p.allows(AppFeature::configCloudBrowse), c.cloudBrowse);
        EXPECT_EQ(p.allows(AppFeature::configCloudUpload), c.cloudUpload);
        EXPECT_EQ(p.allows(AppFeature::accessManage), c.manage);
        EXPECT_EQ(p.canViewPage(QStringLiteral("accessManagement")), c.manage);
        // A page opens as soon as one of its features is allowed. The cloud id alone row has no
        // config.read and still opens config through browse.
        EXPECT_EQ(p.canViewPage(QStringLiteral("config")), c.configRead || c.cloudBrowse || c.cloudUpload);
        EXPECT_TRUE(p.canViewPage(QStringLiteral("monitor")));
        // No case grants a logs feature, so this page stays shut whatever the user, origin or
        // loading state.
        EXPECT_FALSE(p.canViewPage(QStringLiteral("logs")));
    }

    // With no grant at all the two basic pages remain open, while a page key that is not known is
    // denied instead of being treated as basic.
    TestPermissions none;
    EXPECT_TRUE(none.canViewPage(QStringLiteral("monitor")));
    EXPECT_TRUE(none.canViewPage(QStringLiteral("batteryInfo")));
    for (auto f : allAppFeatures())
        EXPECT_FALSE(none.allows(f)) << appFeatureName(f).toStdString();
    EXPECT_FALSE(none.canViewPage(QStringLiteral("batteryWrite")));
    EXPECT_FALSE(none.canViewPage(QStringLiteral("unknown")));
}

TEST_F(PermissionsTest, OnlyExactFeatureIdsCountButTheCachedCopyKeepsTheGrantAsGiven)
{
    TestPermissions p;
    // The leading space makes the first id unknown, and unknown ids are skipped without spoiling
    // logs.read, which still counts.
    const QStringList given = {" config.read", "unknown.feature", "logs.read"};
    p._apply(grant(QStringLiteral("u1"), given, {" ABC ", "", "ABC", "XY"}), false);
    EXPECT_FALSE(p.allows(AppFeature::configRead));
    EXPECT_TRUE(p.allows(AppFeature::logsRead));
    EXPECT_TRUE(p.canViewPage(QStringLiteral("logs")));
    // Prefixes are trimmed, emptied of blanks and made unique in order: " ABC " becomes ABC, "" is
    // dropped, the second ABC is a repeat, XY stays. A blank must go because every name starts
    // with it.
    EXPECT_EQ(p.blePrefixes(), (QStringList{"ABC", "XY"}));

    run(p._persist());
    const Json stored = storedDocument();
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["signedOut"], false);
    // The raw lists are stored, not the tidied ones, so the rules for ids and prefixes are applied
    // again when the grant is read back.
    EXPECT_EQ(stored["snapshot"]["features"], Json({" config.read", "unknown.feature", "logs.read"}));
    EXPECT_EQ(stored["snapshot"]["blePrefixes"], Json({" ABC ", "", "ABC", "XY"}));
}

TEST_F(PermissionsTest, BluetoothPrefixesAndNameMatching)
{
    TestPermissions p;
    // With no grant the default prefix applies, so devices can still be matched before a user is
    // known.
    EXPECT_EQ(p.blePrefixes(), (QStringList{"ZWB"}));
    EXPECT_TRUE(p.matchesBleName(QStringLiteral("ZWB123")));
    EXPECT_FALSE(p.matchesBleName(QStringLiteral("zwb123"))) << "case-sensitive";
    EXPECT_FALSE(p.matchesBleName(QStringLiteral("XZWB")));
    EXPECT_FALSE(p.matchesBleName(QString()));

    // Prefixes from a grant replace the default instead of adding to it, so ZWB123 no longer
    // matches.
    p._apply(grant(QStringLiteral("u1"), {}, {"AB", "CD"}), false);
    EXPECT_TRUE(p.matchesBleName(QStringLiteral("CD-7")));
    EXPECT_FALSE(p.matchesBleName(QStringLiteral("ZWB123")));

    // An empty list allows no device at all; the default is only for no or an expired grant.
    p._apply(grant(QStringLiteral("u1"), {}, {}), false);
    EXPECT_TRUE(p.blePrefixes().isEmpty());
    EXPECT_FALSE(p.matchesBleName(QStringLiteral("ZWB123")));

    // One second past the validity period: the grant is already expired when it is applied, and
    // the default prefix returns.
    p._apply(grant(QStringLiteral("u1"), {}, {"AB"}, CachedAccess::kValiditySeconds + 1), false);
    EXPECT_EQ(p.blePrefixes(), (QStringList{"ZWB"})) << "expired";
}

TEST_F(PermissionsTest, GrantExpiresExactlyAtItsBoundaryInVirtualTime)
{
    TestPermissions p;
    QSignalSpy spy(&p, &UserPermissions::changed);
    // Leaves exactly 1000 ms of validity, so the steps of 999 ms and 1 ms below land on either
    // side of the boundary.
    p._apply(grant(QStringLiteral("u1"), {"config.read"}, {"AB"}, CachedAccess::kValiditySeconds - 1), false);
    EXPECT_TRUE(p.allows(AppFeature::configRead));
    vc.clock.advance(Millis(999));
    EXPECT_TRUE(p.allows(AppFeature::configRead));
    // Still zero, which also shows that _apply sends no signal itself; the first one comes from
    // the expiry timer.
    EXPECT_EQ(spy.count(), 0);
    vc.clock.advance(Millis(1));
    EXPECT_EQ(spy.count(), 1);
    for (auto f : allAppFeatures())
        EXPECT_FALSE(p.allows(f));
    EXPECT_EQ(p.blePrefixes(), (QStringList{"ZWB"}));
    // After expiry the accessors hide the grant and its user too, so a caller cannot pick up stale
    // data from them.
    EXPECT_FALSE(p.grant());
    EXPECT_FALSE(p.userId());

    // A fresh grant: the timer waits in daily steps and fires once, at the end.
    DelayRecordingClock recording(vc.clock);
    p._apply(grant(QStringLiteral("u1"), {"config.read"}, {"AB"}, 0), false);
    EXPECT_EQ(p.accessExpiresAt(), now().addSecs(CachedAccess::kValiditySeconds));
    vc.clock.advance(Millis(365 * kDayMs - 1));
    EXPECT_TRUE(p.allows(AppFeature::configRead));
    // The count still stands at the one signal from the first grant, so the daily wake-ups in
    // between notify nobody.
    EXPECT_EQ(spy.count(), 1);
    // Each step has to replace the timer before it; more than one pending would mean that waits
    // pile up.
    EXPECT_LE(vc.clock.pendingCount(), 1u);
    vc.clock.advance(Millis(1));
    EXPECT_FALSE(p.allows(AppFeature::configRead));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(vc.clock.pendingCount(), 0u);
    // A single wait for the whole period would be 31,536,000,000 ms, far above the 2,147,483,647
    // that a signed 32-bit interval can hold.
    EXPECT_LE(recording.longest, Millis(kDayMs));
}

TEST_F(PermissionsTest, RestoreCacheTakesOnlyAValidMatchingGrant)
{
    const CachedAccess named = grant(QStringLiteral("u1"), {"config.read", "access.manage"}, {"AB"});
    const CachedAccess guest = grant(std::nullopt, {"logs.read"}, {"GU"});
    // An age of exactly the validity period puts the expiry at now, the first instant that is no
    // longer valid.
    const CachedAccess expired = grant(QStringLiteral("u1"), {"config.read"}, {"AB"}, CachedAccess::kValiditySeconds);
    struct Case {
        const char* what;
        std::optional<Json> document; // none: the raw text below
        const char* rawText;
        std::optional<QString> askedFor;
        bool restored;
        bool signedOutAfter;
    };
    // Carries signedOut true, yet the case expects false afterwards: a document of another version
    // is ignored as a whole, not just its snapshot.
    Json otherVersion = cacheDocument(named, true);
    otherVersion["version"] = 2;
    // The envelope is valid and only the snapshot is wrong, with a string where the feature list
    // belongs.
    Json badSnapshot = cacheDocument(std::nullopt);
    badSnapshot["snapshot"] = {{"userId", "u1"}, {"features", "config.read"}};
    // Sign-out blocks a named grant but not a guest one, and the signedOut mark survives either
    // way. Asking for no particular user accepts whichever grant is stored, while asking for u1
    // accepts neither u2's grant nor a guest's.
    const Case cases[] = {
        {"stored named grant", cacheDocument(named), nullptr, std::nullopt, true, false},
        {"the same user asked for", cacheDocument(named), nullptr, QStringLiteral("u1"), true, false},
        {"another user asked for", cacheDocument(named), nullptr, QStringLiteral("u2"), false, false},
        {"named grant after sign-out", cacheDocument(named, true), nullptr, std::nullopt, false, true},
        {"guest grant after sign-out", cacheDocument(guest, true), nullptr, std::nullopt, true, true},
        {"guest grant when a user is asked for", cacheDocument(guest), nullptr, QStringLiteral("u1"), false, false},
        {"expired snapshot", cacheDocument(expired), nullptr, std::nullopt, false, false},
        {"another version", otherVersion, nullptr, std::nullopt, false, false},
        {"snapshot of another shape", badSnapshot, nullptr, std::nullopt, false, false},
        {"not an object", std::nullopt, "[1,2]", std::nullopt, false, false},
        {"not JSON", std::nullopt, "{not json", std::nullopt, false, false},
        {"nothing stored", std::nullopt, nullptr, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one store, so it is cleared each time; the last case depends on finding
        // nothing.
        store.remove(kCacheKey);
        if (c.document)
            storeDocument(*c.document);
        else if (c.rawText)
            store.setString(kCacheKey, QString::fromUtf8(c.rawText));
        TestPermissions p;
        QSignalSpy spy(&p, &UserPermissions::changed);
        run(p.restoreCache(c.askedFor));
        // Listeners hear exactly once whether or not a grant was found, so they can rely on the
        // signal to learn that restoring has ended.
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(p.grant().has_value(), c.restored);
        EXPECT_EQ(p.signedOut(), c.signedOutAfter);
        EXPECT_FALSE(p.loading());
        EXPECT_EQ(p.fromCache(), c.restored);
        EXPECT_EQ(p.isUsingOfflineCache(), c.restored);
        if (c.restored)
            EXPECT_EQ(p.userId(), p.grant()->userId());
        else
            EXPECT_EQ(p.blePrefixes(), (QStringList{"ZWB"}));
    }
}

TEST_F(PermissionsTest, RestoredGrantNeverAllowsManagementAndNeverWritesTheCache)
{
    storeDocument(cacheDocument(grant(QStringLiteral("u1"), {"config.read", "access.manage"}, {"AB"})));
    const Json before = storedDocument();
    TestPermissions p;
    run(p.restoreCache());
    EXPECT_TRUE(p.allows(AppFeature::configRead));
    EXPECT_FALSE(p.allows(AppFeature::accessManage));
    EXPECT_FALSE(p.allows(AppFeature::configCloudBrowse)) << "cloud only through management, which a cache never gives";
    EXPECT_EQ(p.blePrefixes(), (QStringList{"AB"}));
    // Restoring is read-only. Management is refused when rights are asked for, not by stripping
    // access.manage from the stored copy.
    EXPECT_EQ(storedDocument(), before);

    // A valid grant in memory of the same user is kept as it is; only its origin changes.
    TestPermissions online;
    online._apply(grant(QStringLiteral("u1"), {"logs.read"}), false);
    // With the stored copy gone, the logs right checked below can come only from the grant in
    // memory.
    store.remove(kCacheKey);
    run(online.restoreCache(QStringLiteral("u1")));
    EXPECT_TRUE(online.allows(AppFeature::logsRead));
    EXPECT_TRUE(online.fromCache());

    // A later call wins.
    storeDocument(cacheDocument(grant(QStringLiteral("u1"), {"config.read"}, {"AB"})));
    TestPermissions twice;
    // Both calls are made before either is run to its end. The first asks for u2, which does not
    // match the stored grant, so u1 at the end can come only from the second.
    auto first = twice.restoreCache(QStringLiteral("u2"));
    auto second = twice.restoreCache();
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(twice.userId(), QStringLiteral("u1"));
}

TEST_F(PermissionsTest, UnreadableCacheIsLoggedAndTreatedAsNoGrant)
{
    store.setString(kCacheKey, QStringLiteral("{oops"));
    // The capture has to exist before the restore, or the message would be logged unseen. The text
    // looked for stops at the colon, so the wording of the parser's error is not pinned.
    LogCapture capture;
    TestPermissions p;
    run(p.restoreCache());
    EXPECT_FALSE(p.grant());
    EXPECT_TRUE(capture.contains(QStringLiteral("读取离线授权失败: ")));
}

TEST_F(PermissionsTest, RecoverKeepsAValidGrantOfTheUserOrElseRemovesTheStoredOne)
{
    {
        storeDocument(cacheDocument(grant(QStringLiteral("u1"), {"config.read"}, {"AB"})));
        TestPermissions p;
        // _nextGeneration hands out a number that marks this call as the latest one, and _recover
        // acts only while that number is still current.
        run(p._recover(QStringLiteral("u1"), p._nextGeneration()));
        EXPECT_TRUE(p.allows(AppFeature::configRead));
        EXPECT_TRUE(p.isUsingOfflineCache());
    }
    {
        // Another user's grant: no rights, the user known, and the stored grant removed.
        storeDocument(cacheDocument(grant(QStringLiteral("u2"), {"config.read"}, {"AB"})));
        TestPermissions p;
        run(p._recover(QStringLiteral("u1"), p._nextGeneration()));
        EXPECT_FALSE(p.grant());
        EXPECT_EQ(p.userId(), QStringLiteral("u1"));
        // fromCache reports where the state came from and can be true without a grant;
        // isUsingOfflineCache also needs a valid one.
        EXPECT_TRUE(p.fromCache());
        EXPECT_FALSE(p.isUsingOfflineCache());
        // Only the snapshot is removed. The document itself stays, with its version and signedOut
        // mark.
        EXPECT_EQ(storedDocument(), (Json{{"version", 1}, {"signedOut", false}}));
    }
    {
        // A signed-out named grant is not a candidate.
        storeDocument(cacheDocument(grant(QStringLiteral("u1"), {"config.read"}, {"AB"}), true));
        TestPermissions p;
        run(p._recover(QStringLiteral("u1"), p._nextGeneration()));
        EXPECT_FALSE(p.grant());
    }
    {
        // A call overtaken by a later one changes nothing.
        storeDocument(cacheDocument(grant(QStringLiteral("u1"), {"config.read"}, {"AB"})));
        TestPermissions p;
        const quint64 stale = p._nextGeneration();
        // Moves the generation on, so the number held in stale is out of date. The stored grant
        // would otherwise be accepted, which leaves the old number as the sole reason nothing
        // happens.
        p._nextGeneration();
        run(p._recover(QStringLiteral("u1"), stale));
        EXPECT_FALSE(p.grant());
        EXPECT_FALSE(p.userId());
        EXPECT_FALSE(p.fromCache());
    }
}

TEST_F(PermissionsTest, SignOutResetAndDispose)
{
    TestPermissions p;
    QSignalSpy spy(&p, &UserPermissions::changed);
    // Applying directly sends no signal, so the single one counted below belongs to signOut.
    p._apply(grant(QStringLiteral("u1"), {"config.read"}), false);
    run(p.signOut());
    EXPECT_TRUE(p.signedOut());
    EXPECT_FALSE(p.grant());
    EXPECT_EQ(spy.count(), 1);
    // The mark is written to the store, so a later restore will refuse a named grant even after a
    // restart.
    EXPECT_EQ(storedDocument(), (Json{{"version", 1}, {"signedOut", true}}));
    EXPECT_EQ(vc.clock.pendingCount(), 0u) << "the expiry timer went with the grant";

    p.dispose();
    p.reset();
    EXPECT_EQ(spy.count(), 1) << "a disposed object tells nobody";
}

TEST_F(PermissionsTest, FailedCacheWriteIsLoggedAndLeavesTheStateAsItIs)
{
    // Replaces the fixture's store for this test with one whose writes fail. It is a local object,
    // so the global pointer may not outlive this scope.
    MemoryKeyValueStore failing;
    failing.failWrites = true;
    KeyValueStore::setInstance(&failing);
    LogCapture capture;
    TestPermissions p;
    p._apply(grant(QStringLiteral("u1"), {"config.read"}), false);
    // The failed write does not escape as an exception: the task completes, the failure goes to
    // the log and the grant in memory keeps its rights.
    run(p._persist());
    EXPECT_TRUE(p.allows(AppFeature::configRead));
    EXPECT_TRUE(capture.contains(QStringLiteral("保存离线授权失败: Could not persist user_access cache")));
    // Puts the fixture's store back before the failing one goes out of scope.
    KeyValueStore::setInstance(&store);
}
