// The hand-off's client exchange and where its socket and lock live, on this machine's
// own sockets and folders; the Windows pipe shares the exchange tested here.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "deep_link/single_instance_protocol.h"
#include "deep_link/single_instance_server.h"
#include "support/sync_await.h"

namespace {
using single_instance::Channel;

// A peer that takes what it is sent and answers from a script.
class ScriptedChannel final : public Channel {
public:
    bool acceptsSend = true;
    std::deque<unsigned char> replies;
    std::string sent;

    bool sendAll(const std::string& bytes, int) override
    {
        if (!acceptsSend)
            return false;
        sent += bytes;
        return true;
    }
    std::optional<unsigned char> receiveByte(int) override
    {
        if (replies.empty())
            return std::nullopt;
        const unsigned char b = replies.front();
        replies.pop_front();
        return b;
    }
};

// Runs with XDG_RUNTIME_DIR unset and TMPDIR pointing at a temporary folder.
class NoRuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        folder = tmp.filePath(QStringLiteral("quorvane-%1").arg(getuid()));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    static mode_t modeOf(const QString& path)
    {
        struct stat st {};
        ::lstat(path.toLocal8Bit().constData(), &st);
        return st.st_mode & 0777;
    }

    QTemporaryDir tmp;
    QString folder;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};
} // namespace

TEST(SingleInstanceExchange, OnlyAnAcknowledgedMessageCountsAsHandedOff)
{
    const std::vector<std::string> link{"quorvane://connect?serial=SN-1"};
    struct Case {
        const char* what;
        bool acceptsSend;
        std::deque<unsigned char> replies;
        bool handedOff;
    };
    const Case cases[] = {
        {"acknowledged", true, {single_instance::kAck}, true},
        {"another byte", true, {0x15}, false},
        {"no answer", true, {}, false},
        {"the message does not go out", false, {single_instance::kAck}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedChannel channel;
        channel.acceptsSend = c.acceptsSend;
        channel.replies = c.replies;
        EXPECT_EQ(single_instance::exchange(channel, link, 100), c.handedOff);
        if (c.acceptsSend)
            EXPECT_EQ(single_instance::decodeMessage(channel.sent), link) << "one whole message";
    }

    // Too long to be a link: the empty message still brings the instance forward.
    ScriptedChannel channel;
    channel.replies = {single_instance::kAck};
    EXPECT_TRUE(single_instance::exchange(channel, {std::string(single_instance::kMaxPayload + 1, 'a')}, 100));
    EXPECT_EQ(single_instance::decodeMessage(channel.sent), std::vector<std::string>{});
}

TEST_F(NoRuntimeFolder, SocketAndLockLiveInAFolderOnlyTheUserCanOpen)
{
    const QString socket = QString::fromStdString(single_instance::socketPath());
    EXPECT_EQ(QFileInfo(socket).absolutePath(), folder);
    EXPECT_EQ(QString::fromStdString(single_instance::lockPath()), socket + QStringLiteral(".lock"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(modeOf(folder), 0700u);

    // A folder of the user's own that others could enter is closed again.
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0777), 0);
    EXPECT_EQ(QString::fromStdString(single_instance::privateFolder()), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(NoRuntimeFolder, APlaceSomeoneElsePreparedIsNotUsed)
{
    QTemporaryDir elsewhere;
    struct Case {
        const char* what;
        std::function<bool()> prepare;
    };
    const Case cases[] = {
        {"a link to another folder", [&] { return QFile::link(elsewhere.path(), folder); }},
        {"a plain file", [&] {
             QFile f(folder);
             return f.open(QIODevice::WriteOnly);
         }},
        {"another user's folder", [&] {
             // Only root can give a folder away; others skip this case.
             return getuid() == 0 && QDir().mkdir(folder) &&
                    ::chown(folder.toLocal8Bit().constData(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        if (!c.prepare())
            continue;
        EXPECT_EQ(single_instance::privateFolder(), "");
        EXPECT_EQ(single_instance::socketPath(), "");
        EXPECT_EQ(single_instance::lockPath(), "");
        EXPECT_FALSE(single_instance::handOff({"x"}, 100));
        SingleInstanceServer server;
        EXPECT_EQ(server.start({}), SingleInstanceServer::StartResult::failed) << "runs without hand-off";
    }
    QFile::remove(folder);
    QDir(folder).removeRecursively();
}

TEST_F(NoRuntimeFolder, ALaterLaunchHandsOffThroughThePrivateFolder)
{
    SingleInstanceServer server;
    ASSERT_EQ(server.start({}), SingleInstanceServer::StartResult::listening);
    EXPECT_EQ(QFileInfo(server.socketPath()).absolutePath(), folder);
    QSignalSpy received(&server, &SingleInstanceServer::argumentsReceived);

    std::atomic<int> result{-1};
    std::thread later([&] {
        result = single_instance::handOff({"quorvane://connect?serial=SN-2"}, 5000) ? 1 : 0;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection); // wakes the waiting loop
    });
    processEventsUntil([&result] { return result >= 0; }, QDeadlineTimer(20000));
    later.join();
    EXPECT_EQ(result, 1);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("quorvane://connect?serial=SN-2")});
}
