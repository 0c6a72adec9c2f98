// The control screen on the real program: build/bin/monitor_session control runs the
// application's entry point under Xvfb with the simulated BMS behind the fake vendor CAN
// library; its robot presses every command card and installs a firmware package through the
// open-file dialog, reporting each step in control.json. Screenshots of the page in both
// themes stay in build/artifacts/control/.
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/json.h"
#include "sim_bms_state.h"

namespace {
const QString kBinaryDir = QStringLiteral(QUORVANE_BINARY_DIR);

std::string str(const Json& step, const char* key) { return step.value(key, std::string()); }

struct JourneyRun {
    int exitCode = -1;
    bool finished = false;
    QString log;
    Json result;
};

// Runs the robot's journey mode under xvfb-run with a profile of its own.
JourneyRun runJourney(const QString& artifacts)
{
    JourneyRun run;
    QTemporaryDir profile;
    const QDir root(profile.path());
    for (const char* folder : {"config", "data", "cache", "home", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The fake vendor library, and a crash-report address on the loopback that nothing
    // serves (without one, agreeing to diagnostics cannot switch them on).
    const Json deployment = {{"vendorCanLibraryPath", (kBinaryDir + QStringLiteral("/bin/libfakecan.so")).toStdString()},
                             {"crashReportDsn", "http://journey@127.0.0.1:9/1"},
                             {"firmwarePackageKey", "00112233445566778899aabbccddeeff"}};
    QFile settings(root.filePath(QStringLiteral("deployment.json")));
    if (!settings.open(QIODevice::WriteOnly))
        return run;
    settings.write(QByteArray::fromStdString(deployment.dump()));
    settings.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_DEPLOYMENT_SETTINGS"), settings.fileName());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group, so that a run that hangs goes with Xvfb and the program.
    process.setChildProcessModifier([] { ::setsid(); });
    // Parallel runs start their search for a free display at different numbers.
    const QString firstDisplay = QString::number(100 + ::getpid() % 400);
    process.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-n"), firstDisplay, QStringLiteral("-s"),
                   QStringLiteral("-screen 0 1440x1080x24"), kBinaryDir + QStringLiteral("/bin/monitor_session"),
                   QStringLiteral("control"), artifacts});
    run.finished = process.waitForFinished(240000);
    if (!run.finished) {
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    run.log = QString::fromLocal8Bit(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QFile file(QDir(artifacts).filePath(QStringLiteral("control.json")));
    if (file.open(QIODevice::ReadOnly))
        run.result = parseJsonOrDiscard(QString::fromUtf8(file.readAll()));
    return run;
}
} // namespace

TEST(ControlJourney, EveryCommandAndAPackageInstallThroughTheControlScreen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = kBinaryDir + QStringLiteral("/artifacts/control");
    QDir(artifacts).removeRecursively();
    QDir().mkpath(artifacts);

    const JourneyRun run = runJourney(artifacts);
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(run.finished) << "the run did not end\n" << log;
    ASSERT_TRUE(run.result.is_object()) << "no control.json\n" << log;
    ASSERT_EQ(run.exitCode, 0) << run.result.value("error", std::string()) << "\n" << log;
    ASSERT_TRUE(run.result.value("ok", false)) << log;

    std::map<std::string, Json> steps;
    for (const Json& step : run.result["steps"])
        steps[str(step, "step")] = step;
    const std::string ok = "Operation successful";
    EXPECT_EQ(str(steps["currentOffset"], "message"), ok);
    EXPECT_EQ(steps["currentOffset"].value("savedCurrentMa", -1), 0);
    EXPECT_EQ(str(steps["currentCalibrationRefused"], "message"), "Operation failed");
    EXPECT_EQ(str(steps["currentCalibration"], "message"), ok);
    EXPECT_EQ(steps["currentCalibration"].value("savedCurrentMa", -1), 8000);
    EXPECT_EQ(str(steps["timeCalibration"], "message"), ok);
    EXPECT_EQ(str(steps["timeCalibration"], "note").size(), 19u) << "yyyy-MM-dd HH:mm:ss";
    EXPECT_EQ(str(steps["serialRefused"], "message"), "Operation failed");
    EXPECT_EQ(str(steps["serial"], "message"), ok);
    EXPECT_EQ(steps["serial"].value("serialNumber", 0u), 5678u);
    EXPECT_EQ(str(steps["reset"], "message"), ok);
    EXPECT_EQ(steps["reset"].value("restarts", 0u), 1u);
    EXPECT_EQ(str(steps["factoryReset"], "message"), ok);
    EXPECT_EQ(steps["factoryReset"].value("factoryResets", 0), 1);

    EXPECT_EQ(str(steps["packageLoaded"], "message"), ok);
    EXPECT_EQ(str(steps["packageLoaded"], "version"), "10.5");
    EXPECT_EQ(str(steps["firmwareInstalled"], "message"), ok);
    EXPECT_TRUE(steps["firmwareInstalled"].value("flashedMatches", false));
    EXPECT_TRUE(steps["firmwareInstalled"].value("windowFrozenDuringInstall", false));
    EXPECT_EQ(steps["firmwareInstalled"].value("bmsFirmwareVersion", 0), 0x0A05);
    for (const char* shot : {"control-light.png", "control-dark.png"})
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromLatin1(shot)))) << shot;
}
