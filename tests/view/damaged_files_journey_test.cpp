// The real program started on a profile whose preference file and telemetry buffer a crash
// spoilt: build/bin/monitor_session plays the user (damaged_files_journey.h). The spoilt
// files are kept beside new ones, a notice names each, and the simulated BMS connects.
// The notice's screenshots in both themes stay in build/artifacts/damaged_files/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/damaged_files.h"
#include "support/monitor_session_run.h"

TEST(DamagedFilesJourney, SpoiltFilesAreKeptAsideNamedOnceAndTheBmsConnects)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("damaged_files");
    const QByteArray spoiltPreferences(900, '\0');
    const QByteArray spoiltBuffer = QByteArray("These bytes were never a database.\n").repeated(200);
    const MonitorSessionRun run = runMonitorSession(
        QStringLiteral("damaged"), artifacts, QStringLiteral("damaged.json"), Json::object(), 180000,
        [&](const QString& profile) {
            const QDir root(profile);
            writeFileBytes(root.filePath(QStringLiteral("config/quorvane/preferences.ini")), spoiltPreferences);
            writeFileBytes(root.filePath(QStringLiteral("data/quorvane/databases/thingsboard_telemetry.db")), spoiltBuffer);
        });
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    ASSERT_EQ(stepOrder(steps), (std::vector<std::string>{"consentsAskedAgain", "notice", "notice", "files", "connected"}))
        << log;
    const Json& files = stepNamed(steps, "files");
    const std::string config = str(files, "configFolder");
    const std::string databases = str(files, "databasesFolder");
    auto setAside = [](const Json& names, const std::string& original) {
        for (const Json& name : names)
            if (name.get<std::string>().rfind(original + ".damaged-", 0) == 0)
                return name.get<std::string>();
        return std::string();
    };
    const std::string preferencesAside = setAside(files["config"], "preferences.ini");
    const std::string bufferAside = setAside(files["databases"], "thingsboard_telemetry.db");
    ASSERT_FALSE(preferencesAside.empty()) << files.dump();
    ASSERT_FALSE(bufferAside.empty()) << files.dump();
    EXPECT_NE(std::find(files["config"].begin(), files["config"].end(), "preferences.ini"), files["config"].end())
        << "a new preference file holds the consents";
    EXPECT_NE(std::find(files["databases"].begin(), files["databases"].end(), "thingsboard_telemetry.db"),
              files["databases"].end())
        << "a new buffer";

    // A notice for each, one after the other: where it was and what it is kept as.
    const std::string preferencesNotice = str(stepNamed(steps, "notice", 0), "text");
    const std::string bufferNotice = str(stepNamed(steps, "notice", 1), "text");
    for (const std::string& part : {config + "/preferences.ini", preferencesAside})
        EXPECT_NE(preferencesNotice.find(part), std::string::npos) << part << " in: " << preferencesNotice;
    for (const std::string& part : {databases + "/thingsboard_telemetry.db", bufferAside})
        EXPECT_NE(bufferNotice.find(part), std::string::npos) << part << " in: " << bufferNotice;
    EXPECT_FALSE(str(stepNamed(steps, "connected"), "serial").empty());
    for (const char* shot : {"damaged-files-light.png", "damaged-files-dark.png"})
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromLatin1(shot)))) << shot;
}
