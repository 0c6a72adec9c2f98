// scripts/try-with-simulator.sh --screenshot, run while another instance of the same user
// is up on the same runtime folder: the trial must not hand off to it, and the file it
// names must be the connected monitor its robot reached (the robot lays the window out at
// 1360 x 1000; the program alone opens at 1280 x 900 under the consent dialog). A newcomer
// who follows the README signs in with the e-mail and password the script printed and
// reaches every page, and the sample package it names opens with the trial's package key.
#include <map>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "appwrite/app_feature.h"
#include "core/deployment_settings.h"
#include "core/json.h"
#include "model/bms_model/download_file_model.h"
#include "view/page_kind.h"
#include "support/sync_await.h"
#include "support/test_paths.h"

namespace {
const QString kBinaryDir = TestPaths::build();
const QString kSourceDir = TestPaths::source();

// The value of a "label: value" line the script printed, or empty.
QString printedValue(const QString& out, const QString& label)
{
    const QRegularExpression line(QStringLiteral("^\\s*%1:\\s*(\\S.*)$").arg(QRegularExpression::escape(label)),
                                  QRegularExpression::MultilineOption);
    return line.match(out).captured(1).trimmed();
}

Json readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}
} // namespace

TEST(TryWithSimulator, RunsBesideAnotherInstanceAndSavesTheConnectedMonitor)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QTemporaryDir profile;
    const QDir root(profile.path());
    for (const char* folder : {"config", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The other instance: the plain program, offscreen, holding the runtime folder's socket.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcessEnvironment running = env;
    running.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    running.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess other;
    other.setProcessEnvironment(running);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(kBinaryDir + QStringLiteral("/bin/quorvane"), QStringList());
    ASSERT_TRUE(other.waitForStarted());
    const QString socket = QStringLiteral("%1/quorvane-%2.sock").arg(runtime).arg(::getuid());
    // The folder's watcher wakes the wait when the socket appears, the process's end when it
    // fails first; meanwhile the loop takes in what the program prints.
    const QFileSystemWatcher watcher({runtime});
    processEventsUntil([&] { return QFile::exists(socket) || other.state() != QProcess::Running; },
                       QDeadlineTimer(30000));
    ASSERT_TRUE(QFile::exists(socket)) << QString::fromLocal8Bit(other.readAll()).toStdString();

    // The trial, with the build folder as the script names it.
    env.insert(QStringLiteral("BUILD_DIR"), QDir(kSourceDir).relativeFilePath(kBinaryDir));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString shot = kBinaryDir + QStringLiteral("/artifacts/try-with-simulator.png");
    QFile::remove(shot);
    QProcess trial;
    trial.setProcessEnvironment(env);
    trial.start(QStringLiteral("bash"), {kSourceDir + QStringLiteral("/scripts/try-with-simulator.sh"),
                                         QStringLiteral("--screenshot")});
    const bool finished = trial.waitForFinished(240000);
    const QString out = QString::fromLocal8Bit(trial.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(trial.readAllStandardError());
    other.kill();
    other.waitForFinished(5000);
    if (!finished) {
        trial.kill();
        trial.waitForFinished(5000);
    }
    ASSERT_TRUE(finished) << err.toStdString();
    EXPECT_EQ(trial.exitCode(), 0) << err.toStdString();

    const QRegularExpressionMatch printed = QRegularExpression(QStringLiteral("^screenshot: (.+)$"),
                                                               QRegularExpression::MultilineOption)
                                                .match(out);
    ASSERT_TRUE(printed.hasMatch()) << out.toStdString() << err.toStdString();
    EXPECT_EQ(QFileInfo(printed.captured(1)).absoluteFilePath(), QFileInfo(shot).absoluteFilePath());
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "the printed path holds no image";
    EXPECT_EQ(image.size(), QSize(1360, 1000)) << "not the window the robot connected";

    // What the README tells a newcomer: the account to sign in with and the sample package.
    const QString email = printedValue(out, QStringLiteral("e-mail"));
    const QString password = printedValue(out, QStringLiteral("password"));
    EXPECT_FALSE(email.isEmpty()) << out.toStdString();
    EXPECT_GE(password.size(), 12) << out.toStdString();
    const Json tour = readJson(printedValue(out, QStringLiteral("pages")) + QStringLiteral("/trial.json"));
    ASSERT_TRUE(tour.is_object()) << out.toStdString();
    ASSERT_TRUE(tour.value("ok", false)) << tour.dump(2);
    std::vector<std::string> pages;
    std::map<std::string, std::string> notices;
    for (const Json& step : tour["steps"]) {
        if (step.value("step", std::string()) == "signedIn")
            EXPECT_EQ(step.value("userId", std::string()), "trial");
        else if (step.value("step", std::string()) == "signedInPanel")
            notices[step.value("language", std::string())] = step.value("notice", std::string());
        else
            pages.push_back(step.value("page", std::string()));
    }
    // No keychain answers here (no desktop session): the signed-in account says, in each
    // language, that the sign-in ends with the run.
    EXPECT_EQ(notices["en"].rfind("No keychain answered: this sign-in is kept for this run only.", 0), 0u) << notices["en"];
    EXPECT_EQ(notices["zh"].rfind("没有钥匙串应答：本次登录只保留到程序退出", 0), 0u) << notices["zh"];
    std::vector<std::string> expected;
    for (const PageDestination& page : PageCatalog::all())
        expected.push_back(PageCatalog::name(page.kind).toStdString());
    expected.insert(expected.end(), {"cloudConfigurations", "permissionManagement"});
    EXPECT_EQ(pages, expected) << "every page of the navigation and of the user panel";
    for (const std::string& page : pages)
        EXPECT_FALSE(QImage(printedValue(out, QStringLiteral("pages")) + QStringLiteral("/page-%1.png").arg(QString::fromStdString(page)))
                         .isNull())
            << page;

    const QString package = printedValue(out, QStringLiteral("Sample firmware package for the simulated BMS"));
    QFile packageFile(package);
    ASSERT_TRUE(packageFile.open(QIODevice::ReadOnly)) << out.toStdString();
    const Json deployment = readJson(kBinaryDir + QStringLiteral("/try-with-simulator/deployment.json"));
    ASSERT_TRUE(deployment.is_object());
    EXPECT_TRUE(deployment.contains(DeploymentSettings::kBackendEndpoint));
    const DeploymentSettings settings(deployment);
    DeploymentSettings::setInstance(&settings);
    DownloadFileModel model;
    const QByteArray bytes = packageFile.readAll();
    const bool opened = model.decodeDownloadFile(Bytes(bytes.begin(), bytes.end()));
    DeploymentSettings::setInstance(nullptr);
    EXPECT_TRUE(opened) << model.reason().toStdString();
    EXPECT_EQ(model.getBootBaudRateString(), QStringLiteral("250k")) << "the simulated BMS's CAN bit rate";
}
