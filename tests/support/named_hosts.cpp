#include "support/named_hosts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

namespace named_hosts {
namespace {
constexpr const char* kInside = "QUORVANE_NAMED_HOSTS_INSIDE";
QString& lastReason()
{
    static QString text;
    return text;
}
} // namespace

QString reason() { return lastReason(); }

Run runWith(const QByteArray& hostsLines)
{
    if (qEnvironmentVariableIsSet(kInside))
        return Run::inside;
    if (geteuid() != 0) {
        lastReason() = QStringLiteral("a private /etc/hosts needs root");
        return Run::unavailable;
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                            QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        lastReason() = QStringLiteral("no private mount namespace here: ") + QString::fromLocal8Bit(probe.readAllStandardError());
        return Run::unavailable;
    }

    QTemporaryFile hosts;
    if (!hosts.open() || hosts.write(hostsLines) != hostsLines.size() || !hosts.flush()) {
        ADD_FAILURE() << "the hosts file could not be written";
        return Run::done;
    }
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    const QString file = QFileInfo(QString::fromUtf8(test.file())).completeBaseName();
    const QString name = QString::fromUtf8(test.test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test.name());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInside), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                 QStringLiteral("-c"), QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$@\""), hosts.fileName(),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--tests-of=") + file,
                 QStringLiteral("--gtest_filter=") + name});
    const bool finished = child.waitForFinished(300000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << "the test with its own host names failed:\n" << output.toStdString();
    std::cout << output.toStdString();
    return Run::done;
}

} // namespace named_hosts
