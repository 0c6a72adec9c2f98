// Starts the built program for real (offscreen) and checks the hand-off between launches.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "deep_link/single_instance_protocol.h"
#include "support/test_paths.h"

namespace {
const QString kProgram = TestPaths::build("/bin/quorvane");

// Gives each test its own temporary runtime, home, config and data folders, so the launched
// programs meet each other but not an instance the user has running. Launches made within one test
// share env and therefore the same socket.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), runtime.filePath(QStringLiteral("data")));
        // Has to match the path the program builds from XDG_RUNTIME_DIR; for user id 1000 the file
        // is quorvane-1000.sock.
        socketPath = runtime.filePath(QStringLiteral("quorvane-%1.sock").arg(getuid()));
    }
    void TearDown() override
    {
        // Instances still running are killed and reaped here, before the members are destroyed and
        // the temporary folder is removed under them.
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // The returned pointer stays owned by processes. It remains valid when later launches grow the
    // vector, because only the unique_ptr moves, not the QProcess.
    QProcess* launch(const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(kProgram, args);
        EXPECT_TRUE(p->waitForStarted(10000));
        processes.push_back(std::move(p));
        return processes.back().get();
    }
    // Succeeds only once a connection is accepted; a socket file that merely exists does not
    // count. The probe closes without sending anything, so the program also has to cope with empty
    // connections.
    bool waitForSocket(int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QLocalSocket probe;
            probe.connectToServer(socketPath);
            if (probe.waitForConnected(100))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // Reads standard error only, and uses up what it reads: a later call on the same process won't
    // see text that an earlier one consumed.
    static bool waitForOutput(QProcess* p, const QString& text, int ms = 15000)
    {
        QByteArray seen;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            p->waitForReadyRead(100);
            // Collected across passes, since the text may arrive split over two reads.
            seen += p->readAllStandardError();
            if (seen.contains(text.toUtf8()))
                return true;
        }
        return false;
    }

    QTemporaryDir runtime;
    QProcessEnvironment env;
    QString socketPath;
    std::vector<std::unique_ptr<QProcess>> processes;
};
} // namespace

TEST_F(SingleInstance, SecondLaunchHandsItsLinkToTheFirstAndExitsZero)
{
    QProcess* first = launch({});
    ASSERT_TRUE(waitForSocket());
    EXPECT_EQ(QFileInfo(socketPath).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), 0)
        << "only the user may open the socket";

    QProcess* second = launch({QStringLiteral("quorvane://connect?serial=SN-4711")});
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // Exit code 0 alone would not show delivery; the serial appearing in the first instance's
    // output does.
    EXPECT_TRUE(waitForOutput(first, QStringLiteral("SN-4711")));
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(SingleInstance, GarbageAndOversizedMessagesAreIgnored)
{
    QProcess* first = launch({});
    ASSERT_TRUE(waitForSocket());
    {
        QLocalSocket garbage;
        garbage.connectToServer(socketPath);
        ASSERT_TRUE(garbage.waitForConnected(2000));
        garbage.write("this is not a hand-off message at all");
        garbage.flush();
        // Waiting also takes in whatever the server sends, so a reply would show up in
        // bytesAvailable below.
        garbage.waitForDisconnected(3000);
        EXPECT_EQ(garbage.bytesAvailable(), 0) << "no acknowledgement for garbage";
    }
    {
        QLocalSocket big;
        big.connectToServer(socketPath);
        ASSERT_TRUE(big.waitForConnected(2000));
        // The explicit length 8 is needed because the header contains zero bytes: without it
        // QByteArray would stop after "QVL1". The size bytes 00 10 00 00 read as 0x100000, which
        // is 1048576, while only 4096 bytes follow.
        const QByteArray header("QVL1\x00\x10\x00\x00", 8); // announces 1 MiB
        big.write(header + QByteArray(4096, 'a'));
        big.flush();
        big.waitForDisconnected(3000);
        EXPECT_EQ(big.bytesAvailable(), 0);
    }
    // Neither bad message may bring the first instance down.
    EXPECT_EQ(first->state(), QProcess::Running);
    // Still serves a proper hand-off afterwards.
    QProcess* second = launch({QStringLiteral("quorvane://connect?serial=AFTER")});
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(waitForOutput(first, QStringLiteral("AFTER")));
}

TEST_F(SingleInstance, StaleSocketOfACrashedInstanceIsTakenOver)
{
    // A socket file nobody listens on, as a crash leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    // The extra byte copies the terminating null.
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    // bind creates the socket file, but without listen any connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    // Closing the descriptor does not remove the file, so it is still in the way when the program
    // starts.
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    QProcess* first = launch({});
    // The leftover file refuses connections, so success here means the new instance has replaced
    // it and is listening.
    ASSERT_TRUE(waitForSocket());
    EXPECT_EQ(first->state(), QProcess::Running);
}

// Either launch may win the race, so the checks don't depend on which one stays.
TEST_F(SingleInstance, TwoLaunchesAtOnceLeaveExactlyOneRunning)
{
    QProcess* a = launch({QStringLiteral("quorvane://connect?serial=A")});
    QProcess* b = launch({QStringLiteral("quorvane://connect?serial=B")});
    // Shows that one of them is listening, not that the other has already ended; the loop below
    // waits for that.
    ASSERT_TRUE(waitForSocket());
    QElapsedTimer t;
    t.start();
    // waitForFinished lets QProcess notice an exit; a plain sleep would not.
    while (a->state() == QProcess::Running && b->state() == QProcess::Running && t.elapsed() < 20000) {
        a->waitForFinished(50);
        b->waitForFinished(50);
    }
    // Each comparison counts as 0 or 1, so 2 means both stayed and 0 means both quit.
    const int running = (a->state() == QProcess::Running) + (b->state() == QProcess::Running);
    EXPECT_EQ(running, 1);
    QProcess* ended = a->state() == QProcess::Running ? b : a;
    ended->waitForFinished(5000);
    // The one that gave way must end as a successful hand-off, not with an error.
    EXPECT_EQ(ended->exitCode(), 0);
}
