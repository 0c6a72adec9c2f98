/*
 * Runs the monitor_session program under xvfb-run in a temporary profile and gathers its output,
 * exit code and JSON report for the helpers below to judge. The profile is seeded first, then the
 * deployment settings are written, and only then does the process start, with its environment
 * pointing into that profile. freshArtifacts() belongs before a run, because the report is read
 * from the folder it empties. playedThrough() belongs after it and before the step helpers, which
 * expect a usable report.
 */
#include "support/monitor_session_run.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/key_value_store.h"
#include "privacy/privacy_preferences.h"
#include "support/sync_await.h"
#include "support/test_paths.h"

namespace {
const QString kBinaryDir = TestPaths::build();
} // namespace

// Writes below config/, which runMonitorSession() passes on as XDG_CONFIG_HOME, so it can serve as
// the seed callback. Upload consent is stored as given and diagnostics as declined.
void seedAnsweredConsents(const QString& profile)
{
    const QDir root(profile);
    root.mkpath(QStringLiteral("config/quorvane"));
    QSettingsKeyValueStore prefs(root.filePath(QStringLiteral("config/quorvane/preferences.ini")));
    prefs.setString(QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey),
                    QStringLiteral(R"({"version":1,"enabled":true})"));
    prefs.setBool(QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey), false);
}

// Looks along PATH for the wrapper that every run is started through.
bool monitorSessionCanRun() { return !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty(); }

MonitorSessionRun runMonitorSession(const QString& mode, const QString& artifacts, const QString& report,
                                    const Json& deployment, int limitMs,
                                    const std::function<void(const QString& profile)>& seed,
                                    const std::map<QString, QString>& environment)
{
    MonitorSessionRun run;
    QTemporaryDir profile;
    const QDir root(profile.path());
    for (const char* folder : {"config", "data", "cache", "home", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    // The XDG base directory specification wants the runtime folder open to its owner alone.
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (seed)
        seed(profile.path());
    Json settingsJson = {{"vendorCanLibraryPath", (kBinaryDir + QStringLiteral("/bin/libfakecan.so")).toStdString()},
                         {"crashReportDsn", "http://journey@127.0.0.1:9/1"}};
    // Members of deployment replace the defaults above whole, key by key; they are not merged into
    // nested objects.
    settingsJson.update(deployment);
    QFile settings(root.filePath(QStringLiteral("deployment.json")));
    if (!settings.open(QIODevice::WriteOnly))
        return run;
    settings.write(QByteArray::fromStdString(settingsJson.dump()));
    // Closed before the start, so the program finds the complete file and not a part still in the
    // buffer.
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
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    // LC_ALL would override the LANG set above. The display and bus variables go so that the
    // program uses the virtual display and stays off the desktop's session.
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Applied last, so a caller can override any value set here or bring back one removed.
    for (const auto& [name, value] : environment)
        env.insert(name, value);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group, so that a run that hangs goes with Xvfb and the program.
    process.setChildProcessModifier([] { ::setsid(); });
    // Parallel runs start their search for a free display at different numbers.
    const QString firstDisplay = QString::number(900 + ::getpid() % 400);
    // firstDisplay lies between 900 and 1299: process id 12345 gives 900 + 345 = 1245. With -a,
    // xvfb-run moves on from there if the number is taken.
    process.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-n"), firstDisplay, QStringLiteral("-s"),
                   QStringLiteral("-screen 0 1700x1100x24"), kBinaryDir + QStringLiteral("/bin/monitor_session"), mode,
                   artifacts});
    // Waits by running the event loop, so that servers living in the test process can answer the
    // program meanwhile; a blocking wait would starve them.
    processEventsUntil([&process] { return process.state() == QProcess::NotRunning; }, QDeadlineTimer(limitMs));
    // A program that could not be started is not running either and counts as finished; the
    // missing report then tells.
    run.finished = process.state() == QProcess::NotRunning;
    // setsid() made the child the leader of a group with its own process id, so the negative id
    // reaches Xvfb and the program as well. The wait afterwards lets the exit status and remaining
    // output arrive.
    if (!run.finished) {
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    run.log = QString::fromLocal8Bit(process.readAll());
    // The robot's page waits, printed with every run as the figures their limit is set by.
    for (const QString& line : run.log.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("robot: ")))
            std::fprintf(stderr, "%s\n", qPrintable(line));
    // A crash or the kill above has no exit code of its own and becomes -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QFile file(QDir(artifacts).filePath(report));
    // If the file cannot be opened, run.result keeps its initial value.
    if (file.open(QIODevice::ReadOnly))
        run.result = parseJsonOrDiscard(QString::fromUtf8(file.readAll()));
    return run;
}

// Emptying the folder keeps a report from an earlier run from being taken for the result of one
// that wrote none.
QString freshArtifacts(const char* name)
{
    const QString folder = kBinaryDir + QStringLiteral("/artifacts/") + QString::fromLatin1(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

::testing::AssertionResult playedThrough(const MonitorSessionRun& run)
{
    if (!run.finished)
        return ::testing::AssertionFailure() << "the journey did not end\n";
    // Must come before the value() calls below, which throw on anything but an object.
    if (!run.result.is_object())
        return ::testing::AssertionFailure() << "no report\n";
    if (run.exitCode != 0)
        return ::testing::AssertionFailure() << "exit code " << run.exitCode << ": "
                                             << run.result.value("error", std::string()) << "\n";
    if (!run.result.value("ok", false))
        return ::testing::AssertionFailure() << "the report is not ok\n";
    return ::testing::AssertionSuccess();
}

// A step without a name is listed as an empty string, so positions still match those in the
// report.
std::vector<std::string> stepOrder(const Json& steps)
{
    std::vector<std::string> order;
    for (const Json& step : steps)
        order.push_back(step.value("step", std::string()));
    return order;
}

// nth counts from 0 and goes down only on a matching name: for steps a, b, a and nth 1, the first
// a lowers it to 0 and the second is returned. The reference points into steps, which must outlive
// it. Too few matches throw.
const Json& stepNamed(const Json& steps, const char* name, int nth)
{
    for (const Json& step : steps)
        if (step.value("step", std::string()) == name && nth-- == 0)
            return step;
    throw std::runtime_error(std::string("no step ") + name);
}
