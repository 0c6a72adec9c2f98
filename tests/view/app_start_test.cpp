// Starts the real program offscreen and under Xvfb in both themes and both languages and
// keeps a screenshot of each in build/artifacts/ (looked at, not compared pixel by pixel).
// No launch link: after start-up it opens the device panel over the frame (the start-up
// sequence test covers links).
#include <gtest/gtest.h>

#include <map>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/live_lock.h"
#include "core/scratch_files.h"
#include "core/key_value_store.h"
#include "privacy/privacy_preferences.h"
#include "support/test_paths.h"

namespace {
struct StartCase {
    const char* theme;
    const char* lang; // LANG / LANGUAGE of the system
    const char* platform;
};

QString artifactPath(const StartCase& c)
{
    const QString dir = TestPaths::build("/artifacts");
    QDir().mkpath(dir);
    return QStringLiteral("%1/app_%2_%3_%4.png")
        .arg(dir, QString::fromLatin1(c.platform), QString::fromLatin1(c.theme),
             QString::fromLatin1(c.lang).left(2));
}

// Runs the program to its first frame; returns the screenshot (null on failure).
QImage start(const StartCase& c, QString* log, const std::map<QString, QString>& extraEnv = {})
{
    QTemporaryDir config;
    QDir(config.path()).mkpath(QStringLiteral("quorvane"));
    QDir(config.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(config.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        // A later start: both privacy decisions are stored, so no consent dialog covers the frame.
        QSettingsKeyValueStore prefs(config.filePath(QStringLiteral("quorvane/preferences.ini")));
        prefs.setString(QStringLiteral("themeMode"), QString::fromLatin1(c.theme));
        prefs.setString(QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey),
                        QStringLiteral(R"({"version":1,"enabled":true})"));
        prefs.setBool(QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey), false);
    }

    const QString shot = artifactPath(c);
    QFile::remove(shot);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // A single-instance socket of its own: parallel test programs never hand off to each other.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang) + QStringLiteral(".UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(c.lang));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("QUORVANE_SCREENSHOT"), shot);
    for (const auto& [name, value] : extraEnv)
        env.insert(name, value);

    const QString program = TestPaths::build("/bin/quorvane");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (QByteArray(c.platform) == "xvfb") {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xvfb-run"),
                      {QStringLiteral("-a"), QStringLiteral("-n"), QString::number(100 + QCoreApplication::applicationPid() % 400),
                       QStringLiteral("-s"), QStringLiteral("-screen 0 1400x900x24"), program});
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(program, QStringList());
    }
    const bool finished = process.waitForFinished(60000);
    *log = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QImage(shot);
}
} // namespace

TEST(ApplicationStart, StartsWithItsFrameInBothThemesAndLanguages)
{
    const StartCase cases[] = {
        {"light", "en_US", "offscreen"}, {"dark", "en_US", "offscreen"},
        {"light", "zh_CN", "offscreen"}, {"dark", "zh_CN", "offscreen"},
        {"light", "en_US", "xvfb"},      {"dark", "zh_CN", "xvfb"},
    };
    for (const StartCase& c : cases) {
        if (QByteArray(c.platform) == "xvfb" && QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed";
        QString log;
        const QImage image = start(c, &log);
        ASSERT_FALSE(image.isNull()) << c.platform << " " << c.theme << " " << c.lang << "\n" << log.toStdString();
        EXPECT_EQ(image.size(), QSize(1280, 900)) << "the main window opens at 1280 x 900";
        // The page background tells the theme: #F7F9FC light, #121212 dark.
        const QColor corner = image.pixelColor(image.width() - 4, image.height() - 4);
        if (QByteArray(c.theme) == "dark")
            EXPECT_LT(corner.lightness(), 40) << c.platform << " " << c.lang;
        else
            EXPECT_GT(corner.lightness(), 230) << c.platform << " " << c.lang;
    }
}

// What a killed run left (an export's scratch folder, a save's copy beside its target, with
// the save's record) is removed by the next start; the scratch of a run whose live lock is
// held and names that only look like ours stay.
TEST(ApplicationStart, RemovesWhatAKilledRunLeftAndNothingElse)
{
    QTemporaryDir temp, data, saves;
    const QString records = data.filePath(QStringLiteral("quorvane/scratch"));
    // A killed run's lock file stays, let go with it; this test holds the live one's.
    const QString dead = QStringLiteral("00dead00dead00de");
    const std::unique_ptr<LiveLock> held = LiveLock::take(ScratchFiles::lockFolder(records));
    ASSERT_TRUE(held);
    {
        QFile lock(ScratchFiles::lockFolder(records) + QStringLiteral("/") + dead + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
    const QString live = held->token();
    const QString deadExport = temp.filePath(QStringLiteral("quorvane-scratch-") + dead + QStringLiteral("-a1B2c3"));
    const QString liveExport = temp.filePath(QStringLiteral("quorvane-scratch-") + live + QStringLiteral("-a1B2c3"));
    const QString olderExport = temp.filePath(QStringLiteral("quorvane-a1B2c3"));
    for (const QString& folder : {deadExport, liveExport, olderExport})
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    const QString deadCopy = saves.filePath(QStringLiteral("config.xml.quorvane-save-") + dead + QStringLiteral("-Zz09aB"));
    const QString userFile = saves.filePath(QStringLiteral("config.xml.Zz09aB"));
    for (const QString& path : {deadCopy, userFile}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("copy");
    }
    ASSERT_TRUE(QDir().mkpath(records));
    {
        QFile record(records + QStringLiteral("/save-") + dead + QStringLiteral("-Ab3dE9"));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(QFile::encodeName(saves.path()));
    }
    QString log;
    const QImage image = start({"light", "en_US", "offscreen"}, &log,
                               {{QStringLiteral("TMPDIR"), temp.path()}, {QStringLiteral("XDG_DATA_HOME"), data.path()}});
    ASSERT_FALSE(image.isNull()) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(deadExport));
    EXPECT_FALSE(QFileInfo::exists(deadCopy));
    EXPECT_TRUE(QDir(records).entryList({QStringLiteral("save-*")}, QDir::Files).isEmpty()) << "the ended run's record went with its copy";
    EXPECT_TRUE(QFileInfo::exists(liveExport));
    EXPECT_TRUE(QFileInfo::exists(olderExport));
    EXPECT_TRUE(QFileInfo::exists(userFile));
}
