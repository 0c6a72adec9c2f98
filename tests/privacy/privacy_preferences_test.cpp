#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/json.h"
#include "core/key_value_store.h"
#include "core/set_aside_files.h"
#include "core/state_error.h"
#include "fakes/fake_consent_switches.h"
#include "fakes/memory_key_value_store.h"
#include "privacy/privacy_preferences.h"
#include "support/virtual_clock.h"

namespace {
const QString kCloudKey = QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey);
const QString kDiagKey = QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey);

// Real preference file in a temporary folder, virtual time, fakes for the two switches.
class PrivacyTest : public ::testing::Test {
protected:
    PrivacyTest() : store(dir.filePath(QStringLiteral("prefs.ini"))), telemetry(log), diagnostics(log)
    {
        KeyValueStore::setInstance(&store);
        prefs.setTelemetrySwitch(&telemetry);
        prefs.setDiagnosticsSwitch(&diagnostics);
    }
    ~PrivacyTest() override { KeyValueStore::setInstance(nullptr); }

    template<typename T = void>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }

    // The message of the task's failure, or "" when it succeeded.
    std::string failureOf(QCoro::Task<void> task)
    {
        try {
            run(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    Json storedCloudDecision() const
    {
        const auto text = KeyValueStore::instance().getString(kCloudKey);
        return text ? parseJsonOrDiscard(*text) : Json();
    }

    void loadWith(std::optional<QString> cloud, std::optional<bool> diag = std::nullopt)
    {
        if (cloud)
            KeyValueStore::instance().setString(kCloudKey, *cloud);
        if (diag)
            KeyValueStore::instance().setBool(kDiagKey, *diag);
        run(prefs.initialize());
        log.clear();
    }

    ScopedVirtualClock vc;
    QTemporaryDir dir;
    QSettingsKeyValueStore store;
    EventLog log;
    FakeTelemetrySwitch telemetry;
    FakeDiagnosticsSwitch diagnostics;
    PrivacyPreferences prefs;
};
} // namespace

TEST_F(PrivacyTest, NothingStoredLoadsAsUndecidedWithTheGateClosed)
{
    QSignalSpy spy(&prefs, &PrivacyPreferences::changed);
    EXPECT_FALSE(prefs.deviceUseAllowed());
    EXPECT_FALSE(prefs.hasDiagnosticsDecision()) << "false before the store is obtained";
    run(prefs.initialize());
    EXPECT_TRUE(prefs.initialized());
    EXPECT_FALSE(prefs.cloudUploadEnabled());
    EXPECT_FALSE(prefs.hasCloudUploadDecision());
    EXPECT_FALSE(prefs.deviceUseAllowed());
    EXPECT_FALSE(prefs.diagnosticsEnabled());
    EXPECT_FALSE(prefs.hasDiagnosticsDecision());
    EXPECT_EQ(log, (EventLog{"telemetry.initialize off", "telemetry.initialize off done"}));
    EXPECT_EQ(spy.count(), 1);

    run(prefs.initialize());
    EXPECT_EQ(log.size(), 2u) << "a second initialize does nothing";
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PrivacyTest, OnlyAVersionOneObjectWithABooleanCountsAsADecision)
{
    struct Case {
        const char* stored;
        bool decided;
        bool enabled;
    };
    const Case cases[] = {
        {R"({"version":1,"enabled":true,"decidedAt":"2025-01-01T00:00:00.000Z"})", true, true},
        {R"({"version":1,"enabled":false})", true, false},
        {R"({"version":1.0,"enabled":true})", true, true},
        {R"({"version":2,"enabled":true})", false, false},
        {R"({"version":"1","enabled":true})", false, false},
        {R"({"version":1,"enabled":"true"})", false, false},
        {R"({"enabled":true})", false, false},
        {R"([{"version":1,"enabled":true}])", false, false},
        {"true", false, false},
        {"not json at all", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        QTemporaryDir caseDir;
        QSettingsKeyValueStore caseStore(caseDir.filePath(QStringLiteral("p.ini")));
        caseStore.setString(kCloudKey, QString::fromUtf8(c.stored));
        KeyValueStore::setInstance(&caseStore);
        EventLog caseLog;
        FakeTelemetrySwitch caseTelemetry(caseLog);
        PrivacyPreferences p;
        p.setTelemetrySwitch(&caseTelemetry);
        run(p.initialize());
        EXPECT_TRUE(p.initialized());
        EXPECT_EQ(p.hasCloudUploadDecision(), c.decided);
        EXPECT_EQ(p.cloudUploadEnabled(), c.enabled);
        EXPECT_EQ(p.deviceUseAllowed(), c.enabled);
        EXPECT_EQ(caseLog.front(), c.enabled ? "telemetry.initialize on" : "telemetry.initialize off");
    }
    KeyValueStore::setInstance(&store);
}

TEST_F(PrivacyTest, StoredDiagnosticsConsentSwitchesDiagnosticsOnAndAFailedStartOnlyTurnsItOff)
{
    {
        loadWith(std::nullopt, false);
        EXPECT_TRUE(prefs.hasDiagnosticsDecision());
        EXPECT_FALSE(prefs.diagnosticsEnabled());
    }
    {
        PrivacyPreferences p;
        p.setDiagnosticsSwitch(&diagnostics);
        store.setBool(kDiagKey, true);
        run(p.initialize());
        EXPECT_TRUE(p.diagnosticsEnabled());
        EXPECT_EQ(log, (EventLog{"diagnostics on", "diagnostics on done"}));
    }
    {
        PrivacyPreferences p;
        p.setDiagnosticsSwitch(&diagnostics);
        diagnostics.failEnable = true;
        run(p.initialize());
        EXPECT_TRUE(p.initialized());
        EXPECT_FALSE(p.diagnosticsEnabled());
        EXPECT_EQ(store.getBool(kDiagKey), true) << "the next start tries again";
    }
}

// Telemetry that cannot start (its buffer cannot be opened) stays off for the run; the
// consents load and device use follows them, and neither a grant nor a withdrawal reaches
// the buffer again.
TEST_F(PrivacyTest, TelemetryThatCannotStartStaysOffAndDeviceUseFollowsTheConsent)
{
    telemetry.failInitialize = true;
    store.setString(kCloudKey, QStringLiteral(R"({"version":1,"enabled":true})"));
    EXPECT_EQ(failureOf(prefs.initialize()), "");
    EXPECT_TRUE(prefs.initialized());
    EXPECT_TRUE(prefs.telemetryOff());
    EXPECT_TRUE(prefs.deviceUseAllowed()) << "the BMS can still be connected";
    EXPECT_EQ(log, (EventLog{"telemetry.initialize on"}));
    log.clear();
    run(prefs.setCloudUploadEnabled(false));
    EXPECT_FALSE(prefs.deviceUseAllowed());
    run(prefs.setCloudUploadEnabled(true));
    EXPECT_TRUE(prefs.deviceUseAllowed());
    EXPECT_TRUE(log.empty()) << "the buffer is left alone for the run";
    EXPECT_EQ(storedCloudDecision().value("enabled", false), true);
}

TEST_F(PrivacyTest, LoadingFailuresOfTheStoreReachTheCallerAndLeaveThePreferencesUnloaded)
{
    MemoryKeyValueStore unreadable;
    unreadable.failReads = true;
    KeyValueStore::setInstance(&unreadable);
    PrivacyPreferences p;
    EXPECT_EQ(failureOf(p.initialize()), "preference store could not be read");
    EXPECT_FALSE(p.initialized());
}

// A preference file that cannot be opened (a folder in its place) is left as it is and
// named to the user; the consents are asked and kept for the session, and the telemetry
// buffer waits for the decision instead of being emptied for want of one.
TEST_F(PrivacyTest, AnUnopenablePreferenceFileGoesOnForTheSessionWithoutTouchingTheTelemetryBuffer)
{
    for (const bool agree : {true, false}) {
        const QString path = dir.filePath(agree ? QStringLiteral("agree.ini") : QStringLiteral("decline.ini"));
        ASSERT_TRUE(QDir().mkpath(path));
        QSettingsKeyValueStore unreadable(path);
        KeyValueStore::setInstance(&unreadable);
        SetAsideFiles::instance().takeUntold();
        log.clear();
        PrivacyPreferences p;
        p.setTelemetrySwitch(&telemetry);
        EXPECT_EQ(failureOf(p.initialize()), "");
        EXPECT_TRUE(p.initialized());
        EXPECT_FALSE(p.hasCloudUploadDecision()) << "asked again";
        EXPECT_FALSE(p.hasDiagnosticsDecision());
        EXPECT_TRUE(log.empty()) << "the telemetry switch is not told there is no consent";
        const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notOpened);
        EXPECT_EQ(told[0].originalPath, path);
        EXPECT_TRUE(told[0].cause.contains(QLatin1String("directory"), Qt::CaseInsensitive)) << told[0].cause.toStdString();

        run(p.setCloudUploadEnabled(agree));
        EXPECT_EQ(p.deviceUseAllowed(), agree);
        EXPECT_TRUE(p.hasCloudUploadDecision()) << "for the session";
        EXPECT_EQ(log.front(), agree ? "telemetry.initialize on" : "telemetry.collection off");
        run(p.setDiagnosticsEnabled(false));
        EXPECT_TRUE(p.hasDiagnosticsDecision());
        EXPECT_TRUE(QFileInfo(path).isDir()) << "nothing deleted";
        EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << "told once";
    }
    KeyValueStore::setInstance(&store);
}

TEST_F(PrivacyTest, SettersRefuseUntilLoadedAndWhileAnotherRuns)
{
    EXPECT_EQ(failureOf(prefs.setCloudUploadEnabled(true)), "Privacy settings are not ready");
    EXPECT_EQ(failureOf(prefs.setDiagnosticsEnabled(true)), "Privacy settings are not ready");
    EXPECT_FALSE(store.contains(kCloudKey));
    EXPECT_FALSE(store.contains(kDiagKey));

    loadWith(std::nullopt);
    telemetry.delay = Millis(100);
    auto first = prefs.setCloudUploadEnabled(true);
    EXPECT_TRUE(prefs.busy());
    auto second = prefs.setDiagnosticsEnabled(true);
    auto third = prefs.setCloudUploadEnabled(false);
    try {
        run(std::move(second));
        ADD_FAILURE() << "the second setter must be refused";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Privacy settings are not ready");
    }
    EXPECT_EQ(failureOf(std::move(third)), "Privacy settings are not ready");
    run(std::move(first));
    EXPECT_FALSE(prefs.busy());
    EXPECT_TRUE(prefs.cloudUploadEnabled());
    EXPECT_FALSE(store.contains(kDiagKey)) << "a refused setter stores nothing";
}

TEST_F(PrivacyTest, GrantStoresTheDecisionFirstAndOpensTheGateOnlyOnceCollectionRuns)
{
    loadWith(std::nullopt);
    telemetry.delay = Millis(50);
    bool gateDuringSwitch = true;
    Json storedDuringSwitch;
    telemetry.onStart = [&] {
        gateDuringSwitch = prefs.deviceUseAllowed();
        storedDuringSwitch = storedCloudDecision();
    };
    QSignalSpy spy(&prefs, &PrivacyPreferences::changed);
    run(prefs.setCloudUploadEnabled(true));

    EXPECT_FALSE(gateDuringSwitch);
    EXPECT_EQ(storedDuringSwitch.value("enabled", false), true);
    EXPECT_TRUE(prefs.deviceUseAllowed());
    EXPECT_TRUE(prefs.hasCloudUploadDecision());
    EXPECT_EQ(log, (EventLog{"telemetry.collection on", "telemetry.collection on done"}));
    EXPECT_EQ(spy.count(), 2) << "busy on, then busy off with the new consent";

    // Exactly three members; the time is the virtual now in UTC with a trailing Z.
    const Json stored = storedCloudDecision();
    const Json expected = {{"version", 1},
                           {"enabled", true},
                           {"decidedAt", toStd(vc.clock.nowUtc().addMSecs(-50).toString(Qt::ISODateWithMs))}};
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(stored["decidedAt"].get<std::string>().back(), 'Z');

    // Granting again stores again with a new time.
    vc.clock.advance(Millis(5000));
    telemetry.delay = Millis(0);
    run(prefs.setCloudUploadEnabled(true));
    EXPECT_EQ(storedCloudDecision()["decidedAt"], toStd(vc.clock.nowUtc().toString(Qt::ISODateWithMs)));
}

TEST_F(PrivacyTest, WithdrawalClosesTheGateFirstThenStopsTelemetryAndDevicesWhileStoring)
{
    loadWith(QStringLiteral(R"({"version":1,"enabled":true})"));
    ASSERT_TRUE(prefs.deviceUseAllowed());

    telemetry.delay = Millis(100);
    telemetry.onStart = [&] {
        log.push_back(prefs.deviceUseAllowed() ? "gate open" : "gate closed");
        log.push_back(storedCloudDecision().value("enabled", false) ? "stored on" : "stored off");
    };
    prefs.setWithdrawalHandler([this]() -> QCoro::Task<void> {
        log.push_back("device stop");
        co_await sleepFor(Millis(200));
        log.push_back("device stop done");
    });
    QObject::connect(&prefs, &PrivacyPreferences::changed, [&] { log.push_back(prefs.busy() ? "notify busy" : "notify idle"); });

    auto withdrawal = prefs.setCloudUploadEnabled(false);
    EXPECT_FALSE(prefs.deviceUseAllowed()) << "closed before the first wait";
    EXPECT_FALSE(storedCloudDecision()["enabled"].get<bool>()) << "stored while the stops run";
    EXPECT_FALSE(withdrawal.isReady());
    run(std::move(withdrawal));

    EXPECT_EQ(log, (EventLog{"telemetry.collection off", "gate closed", "stored on", "device stop", "notify busy",
                             "telemetry.collection off done", "device stop done", "notify idle"}));
    EXPECT_FALSE(prefs.cloudUploadEnabled());
    EXPECT_TRUE(prefs.hasCloudUploadDecision());
    EXPECT_EQ(storedCloudDecision().value("enabled", true), false);
}

TEST_F(PrivacyTest, WithdrawalWithoutAHandlerOnlySwitchesTelemetryOff)
{
    loadWith(QStringLiteral(R"({"version":1,"enabled":true})"));
    EXPECT_FALSE(prefs.hasWithdrawalHandler());
    run(prefs.setCloudUploadEnabled(false));
    EXPECT_EQ(log, (EventLog{"telemetry.collection off", "telemetry.collection off done"}));
    EXPECT_FALSE(prefs.deviceUseAllowed());
}

TEST_F(PrivacyTest, UploadDecisionFailuresReachTheCallerWithTheGateInTheSafeState)
{
    MemoryKeyValueStore failing;
    failing.values[kCloudKey] = QStringLiteral(R"({"version":1,"enabled":true})");
    KeyValueStore::setInstance(&failing);
    loadWith(std::nullopt);
    failing.failWrites = true;
    bool stopped = false;
    prefs.setWithdrawalHandler([&]() -> QCoro::Task<void> {
        stopped = true;
        co_return;
    });

    // Withdrawal that cannot be stored: the gate stays closed and everything is stopped.
    EXPECT_EQ(failureOf(prefs.setCloudUploadEnabled(false)), "Could not save privacy choice");
    EXPECT_FALSE(prefs.deviceUseAllowed());
    EXPECT_TRUE(stopped);
    EXPECT_EQ(log, (EventLog{"telemetry.collection off", "telemetry.collection off done"}));
    EXPECT_TRUE(prefs.hasCloudUploadDecision());
    EXPECT_FALSE(prefs.busy());

    // Grant that cannot be stored: nothing changes and collection is not switched on.
    log.clear();
    EXPECT_EQ(failureOf(prefs.setCloudUploadEnabled(true)), "Could not save privacy choice");
    EXPECT_FALSE(prefs.cloudUploadEnabled());
    EXPECT_TRUE(log.empty());

    // A stop that fails is reported after the decision has been stored.
    failing.failWrites = false;
    prefs.setWithdrawalHandler([]() -> QCoro::Task<void> {
        co_await sleepFor(Millis(10));
        throw std::runtime_error("disconnect failed");
    });
    EXPECT_EQ(failureOf(prefs.setCloudUploadEnabled(false)), "disconnect failed");
    EXPECT_EQ(parseJsonOrDiscard(failing.values[kCloudKey]).value("enabled", true), false);

    // Both fail: the stop's failure wins.
    failing.failWrites = true;
    EXPECT_EQ(failureOf(prefs.setCloudUploadEnabled(false)), "disconnect failed");
    KeyValueStore::setInstance(&store);
}

TEST_F(PrivacyTest, GrantWhoseCollectionSwitchFailsIsStoredButKeepsTheGateClosed)
{
    loadWith(std::nullopt);
    telemetry.failCollection = true;
    EXPECT_EQ(failureOf(prefs.setCloudUploadEnabled(true)), "telemetry.collection on failed");
    EXPECT_EQ(storedCloudDecision().value("enabled", false), true) << "the next start loads the grant";
    EXPECT_FALSE(prefs.cloudUploadEnabled());
    EXPECT_FALSE(prefs.hasCloudUploadDecision());
    EXPECT_FALSE(prefs.busy());
}

TEST_F(PrivacyTest, DiagnosticsDecisionIsStoredAndSwitched)
{
    loadWith(std::nullopt);
    run(prefs.setDiagnosticsEnabled(true));
    EXPECT_TRUE(prefs.diagnosticsEnabled());
    EXPECT_EQ(store.getBool(kDiagKey), true);
    EXPECT_EQ(log, (EventLog{"diagnostics on", "diagnostics on done"}));

    // Withdrawal turns diagnostics off at once, before its switch has finished.
    log.clear();
    diagnostics.delay = Millis(100);
    auto off = prefs.setDiagnosticsEnabled(false);
    EXPECT_FALSE(prefs.diagnosticsEnabled());
    run(std::move(off));
    EXPECT_EQ(store.getBool(kDiagKey), false);
    EXPECT_EQ(log, (EventLog{"diagnostics off", "diagnostics off done"}));

    // Granting when the crash-report client cannot start: stored, but off.
    diagnostics.failEnable = true;
    EXPECT_EQ(failureOf(prefs.setDiagnosticsEnabled(true)), "crash-report client could not start");
    EXPECT_EQ(store.getBool(kDiagKey), true);
    EXPECT_FALSE(prefs.diagnosticsEnabled());
    EXPECT_FALSE(prefs.busy());
}

TEST_F(PrivacyTest, DiagnosticsDecisionThatCannotBeStoredIsReported)
{
    MemoryKeyValueStore failing;
    KeyValueStore::setInstance(&failing);
    loadWith(std::nullopt, true);
    ASSERT_TRUE(prefs.diagnosticsEnabled());
    failing.failWrites = true;
    EXPECT_EQ(failureOf(prefs.setDiagnosticsEnabled(false)), "Could not save diagnostic consent");
    EXPECT_FALSE(prefs.diagnosticsEnabled()) << "off all the same";
    EXPECT_EQ(log, (EventLog{"diagnostics off", "diagnostics off done"}));
    log.clear();
    EXPECT_EQ(failureOf(prefs.setDiagnosticsEnabled(true)), "Could not save diagnostic consent");
    EXPECT_FALSE(prefs.diagnosticsEnabled()) << "stays off";
    EXPECT_TRUE(log.empty());
    KeyValueStore::setInstance(&store);
}
