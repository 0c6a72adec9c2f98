// The preference file as other programs, a full disk or a read-only place leave it: the
// store never waits on it, never writes through it to what it is not, keeps the session's
// values (read ones included) when the file cannot be used, and tells the user once.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdio>
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/key_value_store.h"
#include "core/set_aside_files.h"
#include "support/damaged_files.h"
#include "support/full_disk.h"
#include "support/held_lock_file.h"
#include "support/hostile_preference_files.h"
#include "support/qstring_printer.h"
#include "support/virtual_clock.h"

namespace {
const QString kConsent = QStringLiteral("privacy.cloudUploadConsent");
const QString kDiagnostics = QStringLiteral("privacy.diagnosticsConsent.v1");

struct UnusableFile {
    const char* name;
    // Makes what stands at the path; false when this machine cannot.
    std::function<bool(const QString& path, const QString& node)> make;
    const char* cause;
};

class PreferenceFileTest : public ::testing::Test {
protected:
    PreferenceFileTest() { SetAsideFiles::instance().takeUntold(); }
    ~PreferenceFileTest() override { SetAsideFiles::instance().takeUntold(); }
    // The store's saves run beside the UI loop: what they did is seen once they are back.
    void saved(QSettingsKeyValueStore& store)
    {
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return !store.writePending(); }, QSettingsKeyValueStore::kLockWait * 2));
    }

    ScopedVirtualClock vc;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("config/preferences.ini"));
    QString node = dir.filePath(QStringLiteral("dev/node"));
};
} // namespace

// Each is refused by its type before anything opens it: a read answers at once, a write
// keeps the value for the session, the thing in its place is left exactly as it was.
TEST_F(PreferenceFileTest, WhatIsNoRegularFileIsNeverOpenedAndTheSessionKeepsItsValues)
{
    const UnusableFile cases[] = {
        {"a named pipe", [](const QString& p, const QString&) { return makeFifo(p); }, "named pipe"},
        {"a socket", [](const QString& p, const QString&) { return makeSocketFile(p); }, "socket"},
        {"a link to a device node",
         [](const QString& p, const QString& n) { return makeDeviceNode(n) && makeLink(n, p); }, "link to a device"},
        {"a device node", [](const QString& p, const QString&) { return makeDeviceNode(p); }, "device"},
        {"a link to nothing",
         [](const QString& p, const QString& n) { return makeLink(n + QStringLiteral("-gone"), p); },
         "link to a file that does not exist"},
        {"a link to a named pipe", [](const QString& p, const QString& n) { return makeFifo(n) && makeLink(n, p); },
         "link to a named pipe"},
        {"a directory", [](const QString& p, const QString&) { return QDir().mkpath(p); }, "directory"},
    };
    for (const UnusableFile& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath(QStringLiteral("config/preferences.ini"));
        const QString target = caseDir.filePath(QStringLiteral("dev/node"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!c.make(file, target)) {
            ADD_FAILURE() << "cannot make " << c.name << " here";
            continue;
        }
        const FileNodeState before = nodeStateOf(file);
        const FileNodeState targetBefore = nodeStateOf(target);
        SetAsideFiles::instance().takeUntold();
        QSettingsKeyValueStore store(file);
        EXPECT_EQ(store.getString(kConsent), std::nullopt);
        EXPECT_TRUE(store.sessionOnly());
        store.setString(kConsent, QStringLiteral("{\"version\":1,\"enabled\":true}"));
        store.setBool(kDiagnostics, false);
        EXPECT_EQ(store.getString(kConsent), QStringLiteral("{\"version\":1,\"enabled\":true}"));
        EXPECT_EQ(store.getBool(kDiagnostics), false);
        EXPECT_EQ(nodeStateOf(file), before) << "left exactly as it was";
        EXPECT_EQ(nodeStateOf(target), targetBefore) << "what a link leads to too";
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("-gone")));
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".lock")));
        const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(told.size(), 1u) << "told once";
        EXPECT_EQ(told[0].originalPath, file);
        EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notOpened);
        EXPECT_TRUE(told[0].cause.contains(QLatin1String(c.cause))) << told[0].cause.toStdString();
    }
}

// A lock file that is no regular file is never read by QLockFile (which would wait on a pipe).
TEST_F(PreferenceFileTest, ALockFileThatIsNoRegularFileKeepsTheWriteInTheSession)
{
    ASSERT_TRUE(writeFileBytes(path, "[General]\nthemeMode=dark\n"));
    ASSERT_TRUE(makeFifo(path + QStringLiteral(".lock")));
    QSettingsKeyValueStore store(path);
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("dark"));
    store.setString(QStringLiteral("themeMode"), QStringLiteral("light"));
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("light"));
    saved(store);
    EXPECT_EQ(fileBytes(path), "[General]\nthemeMode=dark\n");
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notWritten);
    EXPECT_TRUE(told[0].cause.contains(path + QStringLiteral(".lock"))) << told[0].cause.toStdString();
    EXPECT_TRUE(told[0].cause.contains(QLatin1String("named pipe"))) << told[0].cause.toStdString();
}

// A file the user made read-only is read, and stays as it is: what it holds stays readable,
// this session's choices are kept beside it (its diagnostics choice read as absent before).
TEST_F(PreferenceFileTest, AReadOnlyFileKeepsItsStoredValuesReadable)
{
    const QByteArray text = "[General]\nprivacy.diagnosticsConsent.v1=true\nthemeMode=dark\n";
    ASSERT_TRUE(writeFileBytes(path, text));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QSettingsKeyValueStore store(path);
    EXPECT_EQ(store.getBool(kDiagnostics), true);
    EXPECT_FALSE(store.sessionOnly());
    store.setString(QStringLiteral("themeMode"), QStringLiteral("light"));
    saved(store);
    EXPECT_TRUE(store.sessionOnly());
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("light"));
    EXPECT_EQ(store.getBool(kDiagnostics), true) << "the stored choice is still there";
    store.setBool(kDiagnostics, false);
    EXPECT_EQ(store.getBool(kDiagnostics), false);
    EXPECT_EQ(fileBytes(path), text);
    EXPECT_EQ(nodeStateOf(path).mode & 07777, 0444u);
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u) << "told once";
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notWritten);
    EXPECT_EQ(told[0].originalPath, path);
    EXPECT_EQ(told[0].cause, QStringLiteral("the file can only be read"));
}

// A folder that cannot be written (a read-only file system: refused to root too) is where
// the file cannot be made: the session keeps the choices, one notice names the file.
TEST_F(PreferenceFileTest, AFolderThatCannotBeWrittenKeepsTheChoicesForTheSession)
{
    QTemporaryDir mountPoint;
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const bool readOnly = ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    {
        const QString file = mountPoint.filePath(QStringLiteral("preferences.ini"));
        QSettingsKeyValueStore store(file);
        if (readOnly) {
            EXPECT_EQ(store.getString(kConsent), std::nullopt);
            store.setString(kConsent, QStringLiteral("{\"version\":1,\"enabled\":true}"));
            EXPECT_EQ(store.getString(kConsent), QStringLiteral("{\"version\":1,\"enabled\":true}"));
            saved(store);
            EXPECT_TRUE(store.sessionOnly());
            EXPECT_FALSE(QFileInfo::exists(file));
            const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notWritten);
            EXPECT_EQ(told[0].originalPath, file);
            EXPECT_TRUE(told[0].cause.contains(mountPoint.path())) << told[0].cause.toStdString();
        }
    }
    ::umount2(where.constData(), MNT_DETACH);
    if (!readOnly)
        GTEST_SKIP() << "cannot make the tmpfs read-only here";
}

// A full disk is told as what it is, the file keeps what it held, the session the new value.
TEST_F(PreferenceFileTest, AFullDiskIsToldAsSuchAndTheFileKeepsItsValues)
{
    FullDisk disk;
    if (!disk.skipReason().isEmpty())
        GTEST_SKIP() << disk.skipReason().toStdString();
    const QString file = disk.filePath(QStringLiteral("preferences.ini"));
    QSettingsKeyValueStore{file}.setString(QStringLiteral("a"), QStringLiteral("1"));
    const QByteArray before = fileBytes(file);
    disk.fill();
    QSettingsKeyValueStore store(file);
    store.setString(QStringLiteral("b"), QString(20000, QLatin1Char('x')));
    EXPECT_EQ(store.getString(QStringLiteral("b")), QString(20000, QLatin1Char('x')));
    saved(store);
    EXPECT_EQ(store.getString(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(fileBytes(file), before) << "not replaced by a part of the new one";
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notWritten);
    EXPECT_EQ(told[0].cause, QStringLiteral("the disk is full")) << "in the user's words, not the system's";
}

// A full temporary folder is none of the preferences' business: they are saved beside
// their file, nowhere else.
TEST_F(PreferenceFileTest, AFullTemporaryFolderDoesNotStopASave)
{
    FullDisk disk;
    if (!disk.skipReason().isEmpty())
        GTEST_SKIP() << disk.skipReason().toStdString();
    disk.fill();
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(QFileInfo(disk.filePath(QStringLiteral("x"))).absolutePath()));
    {
        QSettingsKeyValueStore store(path);
        store.setString(kConsent, QStringLiteral("{}"));
        saved(store);
        EXPECT_FALSE(store.sessionOnly());
    }
    if (savedTemp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
    EXPECT_EQ(QSettingsKeyValueStore(path).getString(kConsent), QStringLiteral("{}"));
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
}

// Another process holds the lock: the write returns at once with the value in memory and is
// tried again beside the event loop; the lock freed in time lets it through, a lock held past
// kLockWait leaves the session's values with one notice.
TEST_F(PreferenceFileTest, ALockHeldByAnotherProcessIsNeverWaitedOn)
{
    ASSERT_TRUE(writeFileBytes(path, "[General]\nthemeMode=dark\n"));
    const QString lockPath = path + QStringLiteral(".lock");
    {
        QSettingsKeyValueStore store(path);
        auto holder = std::make_unique<HeldLockFile>(lockPath);
        ASSERT_TRUE(holder->held());
        store.setString(QStringLiteral("themeMode"), QStringLiteral("light"));
        EXPECT_TRUE(store.writePending()) << "returned without the lock";
        EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("light"));
        store.setString(kConsent, QStringLiteral("{}"));
        vc.clock.advance(Millis(300));
        EXPECT_EQ(fileBytes(path), "[General]\nthemeMode=dark\n");
        holder.reset();
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return !store.writePending(); }, QSettingsKeyValueStore::kLockWait));
        EXPECT_FALSE(store.sessionOnly());
        EXPECT_EQ(QSettingsKeyValueStore(path).getString(QStringLiteral("themeMode")), QStringLiteral("light"));
        EXPECT_EQ(QSettingsKeyValueStore(path).getString(kConsent), QStringLiteral("{}")) << "both changes";
        EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
    }
    QSettingsKeyValueStore store(path);
    HeldLockFile holder(lockPath);
    ASSERT_TRUE(holder.held());
    store.setString(QStringLiteral("themeMode"), QStringLiteral("dark"));
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return store.sessionOnly(); }, QSettingsKeyValueStore::kLockWait * 2));
    EXPECT_FALSE(store.writePending());
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("dark"));
    EXPECT_EQ(store.getString(kConsent), QStringLiteral("{}"));
    EXPECT_EQ(QSettingsKeyValueStore(path).getString(QStringLiteral("themeMode")), QStringLiteral("light"));
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u) << "told once";
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notWritten);
    EXPECT_TRUE(told[0].cause.contains(lockPath)) << told[0].cause.toStdString();
}

// Read once: a later read does not open the file again (a pipe put in its place is never
// met), and another instance's writes meanwhile are kept by the next write.
TEST_F(PreferenceFileTest, TheFileIsReadOnceAndAnotherInstancesWritesAreKept)
{
    ASSERT_TRUE(writeFileBytes(path, "[General]\nthemeMode=dark\n"));
    QSettingsKeyValueStore store(path);
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("dark"));
    ASSERT_TRUE(QDir().rename(path, path + QStringLiteral(".away")));
    ASSERT_TRUE(makeFifo(path));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("dark"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().rename(path + QStringLiteral(".away"), path));

    QSettingsKeyValueStore{path}.setString(QStringLiteral("monitor.statusExpanded"), QStringLiteral("true"));
    store.setString(kConsent, QStringLiteral("{}"));
    saved(store);
    QSettingsKeyValueStore reread(path);
    EXPECT_EQ(reread.getString(QStringLiteral("monitor.statusExpanded")), QStringLiteral("true"));
    EXPECT_EQ(reread.getString(kConsent), QStringLiteral("{}"));
    EXPECT_EQ(reread.getString(QStringLiteral("themeMode")), QStringLiteral("dark"));
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
}

// A link to a regular file is followed: the file it leads to is read and written, the link stays.
TEST_F(PreferenceFileTest, ALinkToARegularFileIsFollowed)
{
    const QString real = dir.filePath(QStringLiteral("elsewhere/preferences.ini"));
    ASSERT_TRUE(writeFileBytes(real, "[General]\nthemeMode=dark\n"));
    ASSERT_TRUE(makeLink(real, path));
    QSettingsKeyValueStore store(path);
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("dark"));
    store.setString(QStringLiteral("themeMode"), QStringLiteral("light"));
    saved(store);
    EXPECT_FALSE(store.sessionOnly());
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(fileBytes(real).contains("themeMode=light")) << fileBytes(real).toStdString();
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
}

// A file far larger than any of ours (500,000 keys) is not kept in memory for the run: it
// goes aside whole, and a new one takes the session's choices.
TEST_F(PreferenceFileTest, AFileFarLargerThanOursIsSetAside)
{
    QByteArray text = "[General]\nthemeMode=dark\n";
    const QByteArray filler = "filler.key=" + QByteArray(100, 'v') + "\n";
    while (text.size() <= QSettingsKeyValueStore::kMaxFileBytes)
        text += filler;
    ASSERT_TRUE(writeFileBytes(path, text));
    QSettingsKeyValueStore store(path);
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), std::nullopt) << "a new, empty file";
    store.setString(QStringLiteral("themeMode"), QStringLiteral("light"));
    saved(store);
    EXPECT_FALSE(store.sessionOnly());
    EXPECT_EQ(QSettingsKeyValueStore(path).getString(QStringLiteral("themeMode")), QStringLiteral("light"));
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::damaged);
    EXPECT_EQ(fileBytes(told[0].setAsidePath), text) << "kept whole";
}

// A process in another PID namespace holds the lock, in a file naming a process that does
// not exist here: the lock is the owner's while it lives, and the store never takes it.
TEST_F(PreferenceFileTest, ALockHeldFromAnotherPidNamespaceIsNeverTaken)
{
    ASSERT_TRUE(writeFileBytes(path, "[General]\nthemeMode=dark\n"));
    const QString lockPath = path + QStringLiteral(".lock");
    HeldLockFile holder(lockPath, HeldLockFile::Namespace::otherPid);
    if (!holder.held())
        GTEST_SKIP() << "cannot hold a lock from another PID namespace here";
    QSettingsKeyValueStore store(path);
    store.setString(QStringLiteral("themeMode"), QStringLiteral("light"));
    saved(store);
    EXPECT_TRUE(store.sessionOnly());
    EXPECT_EQ(fileBytes(path), "[General]\nthemeMode=dark\n") << "never written past the owner";
    EXPECT_EQ(store.getString(QStringLiteral("themeMode")), QStringLiteral("light"));
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].cause.contains(lockPath)) << told[0].cause.toStdString();
}

// The writer of the kill test below, in a process of its own: saves change after change
// until it is killed, and says after each that it was saved.
TEST(PreferenceWriter, SavesUntilKilled)
{
    const QString file = qEnvironmentVariable("QUORVANE_PREFERENCE_WRITER");
    if (file.isEmpty())
        GTEST_SKIP() << "run by the kill test";
    QSettingsKeyValueStore store(file);
    for (int i = 0;; ++i) {
        for (int key = 0; key < 40; ++key)
            store.setString(QStringLiteral("filler.key%1").arg(key), QStringLiteral("%1-%2").arg(i).arg(QString(48, QLatin1Char('v'))));
        store.setString(QStringLiteral("count"), QString::number(i));
        while (store.writePending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::printf("saved %d\n", i);
        std::fflush(stdout);
    }
}

// Killed (SIGKILL) in the middle of its saves twenty times, the writer leaves the file whole
// and, once the next start has used it, nothing beside it: no rendering, no copy in the
// temporary folder.
TEST_F(PreferenceFileTest, SavesKilledTwentyTimesLeaveNoCopyAfterTheNextStart)
{
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    for (int kill = 0; kill < 20; ++kill) {
        SCOPED_TRACE(kill);
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVANE_PREFERENCE_WRITER"), path);
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        writer.setProcessEnvironment(environment);
        writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PreferenceWriter.SavesUntilKilled")});
        ASSERT_TRUE(writer.waitForStarted(30000));
        // Killed after a number of saves that changes from kill to kill, in the next one.
        const int saves = 1 + kill % 4;
        QByteArray said;
        while (said.count("saved ") < saves && writer.waitForReadyRead(60000))
            said += writer.readAllStandardOutput();
        ASSERT_GE(said.count("saved "), saves) << writer.readAllStandardError().toStdString();
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(30000));
    }
    QSettingsKeyValueStore next(path);
    ASSERT_TRUE(next.getString(QStringLiteral("count")).has_value()) << "the file is whole";
    EXPECT_FALSE(next.sessionOnly());
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
    QStringList beside = QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    beside.removeAll(QStringLiteral("preferences.ini.lock")); // empty: it holds no values
    EXPECT_EQ(beside, QStringList{QStringLiteral("preferences.ini")});
    QStringList copies;
    for (QDirIterator it(temporary, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString file = it.next(); QFileInfo(file).fileName().startsWith(QStringLiteral("preferences")))
            copies << file;
    EXPECT_EQ(copies, QStringList()) << "none in the temporary folder";
}
