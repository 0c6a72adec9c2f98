// Scratch files of saves and exports: named after their owner's live lock, swept only when
// no live lock holds them, whatever process numbers say.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/file_save.h"
#include "core/live_lock.h"
#include "core/scratch_files.h"

// Named: the tests of a folder are compiled together, with file_save_test's helpers.
namespace scratch_files_test {
namespace {
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

void makeFolder(const QString& in, const QString& name)
{
    QDir(in).mkpath(name + QStringLiteral("/inner"));
    QFile f(QDir(in).filePath(name + QStringLiteral("/inner/export.xlsx")));
    f.open(QIODevice::WriteOnly);
}

void makeFile(const QString& in, const QString& name)
{
    QFile f(QDir(in).filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("copy");
}

void makeRecord(const QString& records, const QString& token, const QString& folder)
{
    QFile f(QDir(records).filePath(QStringLiteral("save-") + token + QStringLiteral("-Ab3dE9")));
    f.open(QIODevice::WriteOnly);
    f.write(QFile::encodeName(folder));
}

// A lock file of a token that its owner left without holding it (the owner was killed).
QString abandonedToken(const QString& locks)
{
    const QString token = QStringLiteral("00dead00dead00de");
    QDir().mkpath(locks);
    QFile f(QDir(locks).filePath(token + QStringLiteral(".lock")));
    f.open(QIODevice::WriteOnly);
    return token;
}

// Another process holding token's lock. In a new PID namespace where the machine allows it:
// there its number is 1, which names some other process (or none of ours) here.
class LockHolder {
public:
    LockHolder(const QString& locks, const QString& token)
    {
        const QString path = QDir(locks).filePath(token + QStringLiteral(".lock"));
        const QStringList holder{QStringLiteral("flock"), QStringLiteral("-x"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("echo $$; read line")};
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("unshare"), QStringList{QStringLiteral("--pid"), QStringLiteral("--fork")} + holder);
        if (!_process.waitForReadyRead(30000)) {
            // No namespaces here (an unprivileged container): a plain child holds it.
            _process.kill();
            _process.waitForFinished();
            _process.start(holder.front(), holder.mid(1));
            EXPECT_TRUE(_process.waitForReadyRead(30000));
        }
        pidInside = _process.readAll().trimmed().toLongLong();
    }
    ~LockHolder() { end(); }
    void end()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.write("\n");
        _process.closeWriteChannel();
        EXPECT_TRUE(_process.waitForFinished(30000));
    }
    qint64 pidInside = 0;

private:
    QProcess _process;
};
} // namespace

// A save in flight shows nothing beside its target (an unnamed file) and records nothing for
// a later start to sweep; an export's scratch folder carries this process's token, whose
// lock is held all the while.
TEST(ScratchFiles, ASaveInFlightLeavesNothingAndAnExportFolderIsNamedAsOurs)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("config.xml"));
    const std::optional<QString> token = ScratchFiles::ownToken();
    ASSERT_TRUE(token);
    const QString records = ScratchFiles::recordFolder();
    EXPECT_TRUE(LiveLock::held(ScratchFiles::lockFolder(records), *token));
    // The record folder is this user's, shared with every other run: only ours count.
    const auto ourRecords = [&records, &token] {
        return entries(records).filter(QRegularExpression(QStringLiteral("^save-%1-").arg(*token)));
    };
    const QStringList recordsBefore = ourRecords();
    {
        FileSave file(target);
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(file.write("abc"));
        EXPECT_TRUE(entries(dir.path()).isEmpty());
        EXPECT_EQ(ourRecords(), recordsBefore);
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"config.xml"});
    EXPECT_EQ(ourRecords(), recordsBefore);
    const QTemporaryDir scratch(ScratchFiles::exportFolderTemplate());
    ASSERT_TRUE(scratch.isValid());
    EXPECT_EQ(QFileInfo(scratch.path()).path(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(ScratchFiles::exportFolderOwner(QFileInfo(scratch.path()).fileName()), token);
}

// What a killed run left is removed at the next start; what a live lock holds (this
// process's, or another's whose number this process cannot see) and every name that only
// looks like ours stay.
TEST(ScratchFiles, OnlyWhatNoLiveLockHoldsIsRemoved)
{
    QTemporaryDir temp, saves, records, unrecorded, elsewhere;
    const QString locks = ScratchFiles::lockFolder(records.path());
    const QString dead = abandonedToken(locks);
    const QString never = QStringLiteral("0123456789abcdef"); // no lock file at all
    const std::unique_ptr<LiveLock> ours = LiveLock::take(locks);
    ASSERT_TRUE(ours);
    const QString live = ours->token();
    const QString other = QStringLiteral("5eed5eed5eed5eed");
    LockHolder holder(locks, other);
    ASSERT_TRUE(LiveLock::held(locks, other));
    struct Case {
        const char* what;
        QString in;
        QString name;
        bool folder;
        bool removed;
    };
    const Case cases[] = {
        {"an export folder of a killed run", temp.path(), "quorvane-scratch-" + dead + "-a1B2c3", true, true},
        // Its lock may lie in another configuration's folder that shares the temporary one.
        {"an export folder whose owner has no lock file here", temp.path(), "quorvane-scratch-" + never + "-a1B2c3", true, false},
        {"an export folder of this run", temp.path(), "quorvane-scratch-" + live + "-a1B2c3", true, false},
        {"an export folder of a run in another PID namespace", temp.path(), "quorvane-scratch-" + other + "-a1B2c3", true, false},
        {"an export folder named by a process number", temp.path(), "quorvane-scratch-12345-a1B2c3", true, false},
        {"a folder of a name one letter short", temp.path(), "quorvane-scratch-" + dead + "-a1B2c", true, false},
        {"a file of an export folder's name", temp.path(), "quorvane-scratch-" + dead + "-x1B2c3", false, false},
        {"a save copy of a killed run", saves.path(), "config.xml.quorvane-save-" + dead + "-Zz09aB", false, true},
        {"a save copy of this run", saves.path(), "config.xml.quorvane-save-" + live + "-Zz09aB", false, false},
        {"Qt's save copy", saves.path(), "config.xml.Zz09aB", false, false},
        {"a user's file of a like name", saves.path(), "config.xml.quorvane-save-" + dead + "-Zz09aB.bak", false, false},
        {"a save copy in a folder no record names", unrecorded.path(), "chart.xlsx.quorvane-save-" + dead + "-Zz09aB", false, false},
        {"a save copy of a run in another PID namespace", elsewhere.path(), "chart.xlsx.quorvane-save-" + other + "-Zz09aB", false, false},
    };
    for (const Case& c : cases)
        c.folder ? makeFolder(c.in, c.name) : makeFile(c.in, c.name);
    makeRecord(records.path(), dead, saves.path());
    makeRecord(records.path(), live, unrecorded.path());
    makeRecord(records.path(), other, elsewhere.path());
    const QStringList removed = ScratchFiles::removeLeftovers(temp.path(), records.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(!QFileInfo::exists(QDir(c.in).filePath(c.name)), c.removed);
        EXPECT_EQ(removed.contains(QDir(c.in).filePath(c.name)), c.removed);
    }
    EXPECT_EQ(removed.size(), 2);
    QStringList records_ = entries(records.path()), recordsKept{"owners", "save-" + other + "-Ab3dE9", "save-" + live + "-Ab3dE9"};
    records_.sort();
    recordsKept.sort();
    EXPECT_EQ(records_, recordsKept) << "the killed run's record went with its copies";
    QStringList locks_ = entries(locks), locksKept{other + ".lock", live + ".lock"};
    locks_.sort();
    locksKept.sort();
    EXPECT_EQ(locks_, locksKept) << "the abandoned lock file went too";

    // Once the other process ends, its lock goes with it and so do its files.
    holder.end();
    const QStringList afterEnd = ScratchFiles::removeLeftovers(temp.path(), records.path());
    EXPECT_EQ(afterEnd.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("quorvane-scratch-" + other + "-a1B2c3")));
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath("chart.xlsx.quorvane-save-" + other + "-Zz09aB")));
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("quorvane-scratch-" + live + "-a1B2c3")));
}

// The lock is the owner's for exactly its life: taken anew per owner, let go with it.
TEST(LiveLock, HeldWhileItsOwnerLives)
{
    QTemporaryDir folder;
    std::unique_ptr<LiveLock> first = LiveLock::take(folder.path());
    std::unique_ptr<LiveLock> second = LiveLock::take(folder.path());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->token(), second->token());
    EXPECT_TRUE(LiveLock::held(folder.path(), first->token()));
    const QString token = first->token();
    first.reset();
    EXPECT_FALSE(LiveLock::held(folder.path(), token));
    EXPECT_EQ(LiveLock::heldTokens(folder.path()), QStringList{second->token()});
    // What cannot be tried counts as held: a name that is no token, a FIFO of a lock's name.
    EXPECT_TRUE(LiveLock::held(folder.path(), QStringLiteral("../x")));
    const QString fifo = QStringLiteral("fifofifofifofifo");
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {folder.filePath(fifo + QStringLiteral(".lock"))}), 0);
    EXPECT_TRUE(LiveLock::held(folder.path(), fifo));
}

} // namespace scratch_files_test
