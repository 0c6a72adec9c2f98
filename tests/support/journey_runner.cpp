#include "support/journey_runner.h"

#include <csignal>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
const QString kBinaryDir = QStringLiteral(QUORVANE_BINARY_DIR);
} // namespace

bool journeyRunnerAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty(); }

QString freshJourneyArtifacts(const QString& name)
{
    const QString artifacts = kBinaryDir + QStringLiteral("/artifacts/") + name;
    QDir(artifacts).removeRecursively();
    QDir().mkpath(artifacts);
    return artifacts;
}

JourneyRun runMonitorSession(const QString& artifacts, const JourneyOptions& options)
{
    JourneyRun run;
    QTemporaryDir profile;
    const QDir root(profile.path());
    for (const char* folder : {"config", "data", "cache", "home", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (options.prepareProfile)
        options.prepareProfile(root);
    Json deployment = {{"vendorCanLibraryPath", (kBinaryDir + QStringLiteral("/bin/libfakecan.so")).toStdString()},
                       {"crashReportDsn", "http://journey@127.0.0.1:9/1"}};
    deployment.update(options.deployment);
    QFile settings(root.filePath(QStringLiteral("deployment.json")));
    if (!settings.open(QIODevice::WriteOnly))
        return run;
    settings.write(QByteArray::fromStdString(deployment.dump()));
    settings.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_DEPLOYMENT_SETTINGS"), settings.fileName());
    const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"},
                                                           {"HOME", "home"}};
    for (auto [name, folder] : folders)
        env.insert(QString::fromLatin1(name), root.filePath(QString::fromLatin1(folder)));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const auto& [name, value] : options.environment) {
        if (value)
            env.insert(name, *value);
        else
            env.remove(name);
    }

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group, so that a run that hangs goes with Xvfb and the program.
    process.setChildProcessModifier([] { ::setsid(); });
    const QString firstDisplay = QString::number(options.firstDisplayBase + ::getpid() % 400);
    process.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-n"), firstDisplay, QStringLiteral("-s"),
                   QStringLiteral("-screen 0 1440x1080x24"), kBinaryDir + QStringLiteral("/bin/monitor_session"),
                   options.mode, artifacts});
    run.finished = process.waitForFinished(options.timeoutMs);
    if (!run.finished) {
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    run.log = QString::fromLocal8Bit(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QFile file(QDir(artifacts).filePath(options.reportFile));
    if (file.open(QIODevice::ReadOnly))
        run.result = parseJsonOrDiscard(QString::fromUtf8(file.readAll()));
    return run;
}
