// An account service address in the deployment file that no call may go to (not https and
// not loopback, or not text at all), on the real program and a profile that signed in
// before: build/bin/monitor_session runs the application's own entry point under Xvfb; its
// robot waits out the start-up and its first contact with the backend, then opens the user
// panel. The program keeps running, the panel says which setting is wrong, and neither the
// panel nor the log shows the setting's value. Screenshots of both themes stay in
// build/artifacts/account_service_journey/.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QImage>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "core/key_value_store.h"
#include "support/monitor_session_run.h"

namespace {
// A later start of a user whose grant was stored at the last sign-in.
void seedSignedInProfile(const QString& profile)
{
    seedAnsweredConsents(profile);
    QSettingsKeyValueStore prefs(QDir(profile).filePath(QStringLiteral("config/quorvane/preferences.ini")));
    const CachedAccess grant(QStringLiteral("journey-user"), {QStringLiteral("config.read")}, {QStringLiteral("ZWB")},
                             QDateTime::currentDateTimeUtc().addSecs(-60));
    const Json cache = {{"version", 1}, {"signedOut", false}, {"snapshot", grant.toJson()}};
    prefs.setString(QString::fromLatin1(PreferencesAccessCache::kKey), QString::fromStdString(cache.dump()));
}

struct EndpointCase {
    const char* name;
    Json endpoint;
    const char* shownNowhere; // a piece of the value
};
} // namespace

TEST(AccountServiceJourney, ARefusedAddressIsToldAndTheProgramRuns)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const EndpointCase cases[] = {
        {"http to another host", "http://example.com/v1", "example.com"},
        {"another scheme", "ftp://backend.example.org/v1", "backend.example.org"},
        {"not text", 987654321, "987654321"},
    };
    const std::string problem = "The account service address of the deployment settings (backendEndpoint) is not "
                                "an https address: signing in and refreshing the access are not possible";
    for (const EndpointCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString artifacts = freshArtifacts("account_service_journey");
        const MonitorSessionRun run = runMonitorSession(QStringLiteral("account"), artifacts,
                                                        QStringLiteral("account.json"),
                                                        Json{{"backendEndpoint", c.endpoint}}, 120000, seedSignedInProfile);
        const std::string log = run.log.toStdString();
        ASSERT_TRUE(playedThrough(run)) << log;

        const Json& steps = run.result["steps"];
        ASSERT_EQ(stepOrder(steps), (std::vector<std::string>{"started", "panel"})) << log;
        EXPECT_FALSE(steps[0].value("online", true));
        EXPECT_FALSE(steps[0].value("endpointAllowed", true));
        const Json& panel = steps[1];
        EXPECT_EQ(str(panel, "card"), "offlineAccess") << "the stored grant of the last sign-in stays in use";
        EXPECT_EQ(str(panel, "problem"), problem);
        EXPECT_EQ(panel.dump().find(c.shownNowhere), std::string::npos) << panel.dump();
        EXPECT_EQ(log.find(c.shownNowhere), std::string::npos) << "never logged";
        for (const char* theme : {"light", "dark"})
            EXPECT_FALSE(QImage(QDir(artifacts).filePath(QStringLiteral("account-%1.png").arg(QLatin1String(theme)))).isNull())
                << theme;
    }
}
