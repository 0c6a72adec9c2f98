// scripts/try-with-simulator.sh --screenshot, run while another instance of the same user
// is up on the same runtime folder: the trial must not hand off to it, and the file it
// names must be the connected monitor its robot reached (the robot lays the window out at
// 1360 x 1000; the program alone opens at 1280 x 900 under the consent dialog).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {
const QString kBinaryDir = QStringLiteral(QUORVANE_BINARY_DIR);
const QString kSourceDir = QStringLiteral(QUORVANE_SOURCE_DIR);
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
    for (int i = 0; i < 300 && !QFile::exists(socket) && other.state() == QProcess::Running; ++i)
        QThread::msleep(100);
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
}
