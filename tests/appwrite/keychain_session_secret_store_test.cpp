// The keychain store on a session bus of its own where no keychain service runs (the
// desktop-less session of a build machine): every call comes back at once, with the
// secret kept in memory only, instead of waiting out its limit for a keychain that is not
// there. The limit is a day, so a call that waited would end the test by its time-out.
#include <gtest/gtest.h>

#include <vector>

#include <QLibrary>
#include <QProcess>
#include <QStandardPaths>

#include "appwrite/keychain_job_entry.h"
#include "appwrite/keychain_session_secret_store.h"
#include "tools/app_library_path.h"
#include "support/sync_await.h"

TEST(KeychainSessionSecretStoreWithoutService, NoCallWaitsForAKeychainThatIsNotThere)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted());
    QByteArray address;
    while (!address.contains('\n') && bus.waitForReadyRead(10000))
        address += bus.readAllStandardOutput();
    ASSERT_TRUE(address.contains('\n')) << "the bus printed no address";
    // Before the first keychain call of this program: the run's answer is taken then.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());

    const Millis aDay(24 * 3600 * 1000);
    KeychainSessionSecretStore store(QStringLiteral("quorvane-test"), QStringLiteral("session:no-service"), aDay);
    EXPECT_EQ(syncAwait(store.read()), std::nullopt);
    if (store.keychainAvailable()) {
        bus.kill();
        bus.waitForFinished();
        GTEST_SKIP() << "a keychain service is activatable on this machine";
    }
    for (int signIn = 0; signIn < 3; ++signIn) {
        SCOPED_TRACE(signIn);
        KeychainSessionSecretStore again(QStringLiteral("quorvane-test"), QStringLiteral("session:no-service"), aDay);
        EXPECT_EQ(syncAwait(again.read()), std::nullopt) << "nothing was kept from an earlier sign-in";
        EXPECT_FALSE(again.keptForThisRunOnly()) << "nothing is kept before a sign-in";
        syncAwait(again.write(QStringLiteral("s3cr3t")));
        EXPECT_FALSE(again.keychainAvailable());
        EXPECT_TRUE(again.keptForThisRunOnly()) << "the screen is not told the sign-in ends with the run";
        EXPECT_EQ(syncAwait(again.read()), QStringLiteral("s3cr3t")) << "kept in memory for this run";
        syncAwait(again.clear());
        EXPECT_FALSE(again.keptForThisRunOnly());
        EXPECT_EQ(syncAwait(again.read()), std::nullopt);
    }
    bus.kill();
    bus.waitForFinished();
}

// The keychain jobs live in a library of their own, loaded at the first job: it sits beside
// the application library, and a job started through it ends and reports on this thread's
// event loop. With no session bus there is no keychain, so the read ends with an error.
TEST(KeychainLibrary, AJobStartedThroughItEndsAndReportsOnce)
{
    QLibrary library(AppLibraryPath::beside(QStringLiteral("keychain.so")));
    const auto start = reinterpret_cast<KeychainJobStarter>(library.resolve(kKeychainJobStarterName));
    ASSERT_NE(start, nullptr) << library.errorString().toStdString();
    const bool hadBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus");
    std::vector<KeychainJobResult> reports;
    start(KeychainJobKind::read, QStringLiteral("quorvane-test"), QStringLiteral("session:library"), QString(),
          [&reports](KeychainJobResult result) { reports.push_back(std::move(result)); });
    EXPECT_TRUE(processEventsUntil([&] { return !reports.empty(); }, QDeadlineTimer(60000)));
    QCoreApplication::processEvents(); // a second report would be posted by now
    if (hadBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports.front().error, KeychainJobError::none);
    EXPECT_TRUE(reports.front().text.isEmpty());
}
