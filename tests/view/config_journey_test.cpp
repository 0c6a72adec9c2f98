// The configuration page on the real program: build/bin/monitor_session runs the
// application's own entry point under Xvfb with the simulated BMS behind the fake vendor
// CAN library, from a profile that holds the consents and a grant with the configuration
// features; its robot reads, changes, writes, reads again, saves and loads through the
// page and reports every step in journey.json. Screenshots of the page in both themes at
// the narrow and the wide width stay in build/artifacts/config_journey/.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "core/json.h"
#include "core/key_value_store.h"
#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
using JourneyRun = MonitorSessionRun;

JourneyRun runConfigJourney(const QString& artifacts)
{
    // A later start of a user whose grant includes the configuration features.
    const auto seed = [](const QString& profile) {
        seedAnsweredConsents(profile);
        QSettingsKeyValueStore prefs(QDir(profile).filePath(QStringLiteral("config/quorvane/preferences.ini")));
        const CachedAccess grant(std::nullopt,
                                 {QStringLiteral("config.read"), QStringLiteral("config.write"),
                                  QStringLiteral("config.import"), QStringLiteral("config.export")},
                                 {QStringLiteral("ZWB")}, QDateTime::currentDateTimeUtc().addSecs(-60));
        const Json cache = {{"version", 1}, {"signedOut", false}, {"snapshot", grant.toJson()}};
        prefs.setString(QString::fromLatin1(PreferencesAccessCache::kKey), QString::fromStdString(cache.dump()));
    };
    return runMonitorSession(QStringLiteral("config"), artifacts, QStringLiteral("journey.json"), Json::object(), 240000,
                             seed);
}
} // namespace

TEST(ConfigJourney, ReadChangeWriteReadSaveAndLoadOnTheRealProgram)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("config_journey");

    const JourneyRun run = runConfigJourney(artifacts);
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    const std::vector<std::string> order = stepOrder(steps);
    ASSERT_EQ(order, (std::vector<std::string>{"opened", "read", "screenshots", "edited", "written", "readAgain",
                                               "saved", "changedBeforeLoad", "loaded"}))
        << log;
    auto step = [&](const char* name) -> const Json& { return stepNamed(steps, name); };

    // The simulated board's description, no values before the first read.
    EXPECT_EQ(step("opened").value("boardType", 0), 3);
    EXPECT_EQ(str(step("opened"), "edited"), "");

    // Read: the screen shows what the simulator holds, and the CRC of its memory.
    const Json& read = step("read");
    EXPECT_EQ(str(read, "snackBar"), "Operation successful");
    EXPECT_TRUE(read.value("imageMatchesSimulator", false));
    EXPECT_EQ(str(read, "crc"), str(read, "simulatorCrc"));
    EXPECT_EQ(str(read, "cellCount"), std::to_string(read.value("simulatorCellCount", 0)));
    EXPECT_EQ(str(read, "edited"), std::to_string(read.value("simulatorEdited", 0)));

    // Both themes at both widths: three columns wide, one narrow, the same CRC.
    const Json& shots = step("screenshots")["shots"];
    ASSERT_EQ(shots.size(), 4u);
    for (const Json& shot : shots) {
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromStdString(str(shot, "file"))))) << shot.dump();
        EXPECT_EQ(shot.value("columns", 0), shot.value("width", 0) >= 1200 ? 3 : 1) << shot.dump();
        EXPECT_EQ(str(shot, "crc"), str(read, "crc"));
    }

    // An edit: the CRC shown is the packed image's.
    const Json& edited = step("edited");
    EXPECT_EQ(str(edited, "edited"), "3450");
    EXPECT_EQ(str(edited, "crc"), str(edited, "imageCrc"));
    EXPECT_NE(str(edited, "crc"), str(read, "crc"));

    // Write: saved and restarted; the link came back by itself.
    const Json& written = step("written");
    EXPECT_EQ(str(written, "outcome"), "Operation successful");
    EXPECT_EQ(written.value("restarts", 0), 1);
    EXPECT_EQ(written.value("simulatorSavedEdited", 0), 3450);

    // Reading again replaces the 3300 typed meanwhile with what the BMS holds.
    const Json& again = step("readAgain");
    EXPECT_EQ(str(again, "edited"), "3450");
    EXPECT_EQ(again.value("simulatorEdited", 0), 3450);
    EXPECT_EQ(str(again, "crc"), str(again, "simulatorCrc"));
    EXPECT_EQ(str(again, "crc"), str(edited, "crc"));

    // Save, change, load: the saved value is back.
    const Json& saved = step("saved");
    EXPECT_EQ(str(saved, "dialogTitle"), "Save");
    EXPECT_EQ(str(saved, "suggested"), "ZWB-1234.xml");
    EXPECT_EQ(str(saved, "outcome"), "Operation successful");
    EXPECT_TRUE(saved.value("fileWritten", false));
    EXPECT_TRUE(saved.value("fileHoldsEdited", false));
    EXPECT_EQ(str(step("changedBeforeLoad"), "edited"), "3600");
    const Json& loaded = step("loaded");
    EXPECT_EQ(str(loaded, "dialogTitle"), "Load");
    EXPECT_EQ(str(loaded, "outcome"), "Operation successful");
    EXPECT_EQ(str(loaded, "edited"), "3450");
    EXPECT_EQ(str(loaded, "crc"), str(loaded, "imageCrc"));
    EXPECT_EQ(str(loaded, "crc"), str(again, "crc"));
}
