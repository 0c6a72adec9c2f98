#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tools/session_bus_address.h"

namespace {
// A runtime folder, a folder with an executable dbus-launch and one without.
class SessionBusAddressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("runtime") && QDir(root.path()).mkpath("bin") &&
                    QDir(root.path()).mkpath("empty"));
        QFile launcher(root.filePath("bin/dbus-launch"));
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.close();
        ASSERT_TRUE(launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QByteArray folder(const char* name) const { return QFile::encodeName(root.filePath(name)); }

    QTemporaryDir root;
};
} // namespace

TEST_F(SessionBusAddressTest, NamesTheRuntimeBusOnlyWhereNoBusCanBeReachedOrStarted)
{
    const QByteArray noLauncher = folder("empty") + ":/nonexistent";
    const QByteArray withLauncher = folder("empty") + ':' + folder("bin");
    // Where there is none, the bus library would fork to start one and fail.
    EXPECT_EQ(SessionBusAddress::unreachable({}, folder("runtime"), noLauncher),
              "unix:path=" + folder("runtime") + "/bus");
    EXPECT_EQ(SessionBusAddress::unreachable({}, {}, noLauncher), "unix:path=/nonexistent/bus");
    // A bus named, one running in the runtime folder, or one dbus-launch can start.
    EXPECT_EQ(SessionBusAddress::unreachable("unix:path=/run/x", folder("runtime"), noLauncher), QByteArray());
    EXPECT_EQ(SessionBusAddress::unreachable({}, folder("runtime"), withLauncher), QByteArray());
    QFile bus(root.filePath("runtime/bus"));
    ASSERT_TRUE(bus.open(QIODevice::WriteOnly));
    bus.close();
    EXPECT_EQ(SessionBusAddress::unreachable({}, folder("runtime"), noLauncher), QByteArray());
}
