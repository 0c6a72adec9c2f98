// Every save of the program, on a disk that takes no more bytes: the old file stays as it
// was, the save says it failed, and nothing is left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include "core/file_save.h"
#include "generated/app_localizations.h"
#include "model/bms_model/dynamic_data.h"
#include "model/bms_script/pack_file_error.h"
#include "model/bms_script/pack_file_service.h"
#include "support/full_disk.h"
#include "support/sync_await.h"
#include "view_model/chart_sample_store.h"
#include "view_model/excel_generator.h"

namespace {

const QByteArray kOld("the user's old file");
// Below QSaveFile's 16 KiB buffer: the bytes that used to stay in it until commit().
const QByteArray kNew(8 * 1024, 'n');

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

struct Save {
    const char* name;
    // True when the save reports success.
    std::function<bool(const QString& path)> run;
};

const AppLocalizationsEn kEn;

const std::vector<Save>& saves()
{
    static const std::vector<Save> all{
        {"helper", [](const QString& path) { return !FileSave::replace(path, kNew); }},
        {"pack file",
         [](const QString& path) {
             try {
                 syncAwait(PackFileService::writeAtomically(path, kNew));
                 return true;
             } catch (const PackFileError&) {
                 return false;
             }
         }},
        {"chart export",
         [](const QString& path) {
             ChartSampleStore store;
             for (int i = 0; i < 20; ++i)
                 store.append(DynamicData());
             return ExcelGenerator(kEn, store).save(path).ok();
         }},
    };
    return all;
}

void writeOld(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(kOld), kOld.size());
}

} // namespace

TEST(FileSave, AFullDiskKeepsTheOldFileAndTheSaveFails)
{
    for (const Save& save : saves()) {
        FullDisk disk;
        if (!disk.skipReason().isEmpty())
            GTEST_SKIP() << disk.skipReason().toStdString();
        const QString target = disk.filePath(QStringLiteral("target"));
        writeOld(target);
        disk.fill();
        EXPECT_FALSE(save.run(target)) << save.name;
        EXPECT_EQ(readAll(target), kOld) << save.name;
        EXPECT_EQ(entries(QFileInfo(target).path()), (QStringList{".filler", "target"})) << save.name;

        QFile::remove(disk.filePath(QStringLiteral(".filler")));
        EXPECT_TRUE(save.run(target)) << save.name << ": with room again";
        EXPECT_NE(readAll(target), kOld) << save.name;
        EXPECT_EQ(entries(QFileInfo(target).path()), QStringList{"target"}) << save.name;
    }
}

TEST(FileSave, AWriteRefusedPartWayKeepsTheOldFileAndTheSaveFails)
{
    for (const Save& save : saves()) {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        writeOld(target);
        {
            FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.active());
            EXPECT_FALSE(save.run(target)) << save.name;
        }
        EXPECT_EQ(readAll(target), kOld) << save.name;
        EXPECT_EQ(entries(dir.path()), QStringList{"target"}) << save.name;
    }
}

TEST(FileSave, WritesGoThroughInPiecesAndANewFileAppearsOnlyOnCommit)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("new"));
    {
        FileSave file(target);
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(file.write("ab"));
        EXPECT_TRUE(file.write(QByteArray()));
        EXPECT_TRUE(file.write("c"));
        EXPECT_FALSE(QFile::exists(target));
    }
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << "dropped without a commit";
    FileSave file(target);
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(file.write("abc"));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(readAll(target), "abc");
    EXPECT_TRUE(FileSave::replace(dir.filePath(QStringLiteral("no/such/folder")), "x").has_value());
}

// A disk with a few kilobytes free takes the first of them and refuses the rest: the save
// names the system's reason, as with no byte free, not "Unknown error".
TEST(FileSave, ADiskWithAFewKilobytesFreeNamesTheCause)
{
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    for (const Save& save : saves()) {
        FullDisk disk;
        if (!disk.skipReason().isEmpty())
            GTEST_SKIP() << disk.skipReason().toStdString();
        const QString target = disk.filePath(QStringLiteral("target"));
        writeOld(target);
        disk.fill(8 * 1024);
        QString reason;
        if (save.name == std::string("chart export")) {
            ChartSampleStore store;
            for (int i = 0; i < 2000; ++i)
                store.append(DynamicData());
            const ExcelGenerator::SaveOutcome outcome = ExcelGenerator(kEn, store).save(target);
            EXPECT_FALSE(outcome.ok());
            reason = outcome.reason;
        } else if (save.name == std::string("helper")) {
            reason = FileSave::replace(target, QByteArray(256 * 1024, 'n')).value_or(QString());
        } else {
            continue;
        }
        EXPECT_EQ(reason, noSpace) << save.name;
        EXPECT_EQ(readAll(target), kOld) << save.name;
        EXPECT_EQ(entries(QFileInfo(target).path()), (QStringList{".filler", "target"})) << save.name;
    }
}

namespace {
// Where a case's files lie: its folder and, for the cases that need one, a folder on a
// file system of its own (a small tmpfs) or a full one.
struct SaveFolders {
    QString root;
    QString other;
};

// Every entry below the folders as the save left it: name, type, link target, mode, bytes.
QStringList layoutOf(const SaveFolders& folders)
{
    const auto named = [&folders](QString path) {
        path.replace(folders.root, QStringLiteral("<root>"));
        if (!folders.other.isEmpty())
            path.replace(folders.other, QStringLiteral("<other>"));
        return path;
    };
    QStringList layout;
    for (const QString& folder : {folders.root, folders.other}) {
        if (folder.isEmpty())
            continue;
        QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            QString entry = named(path) + QStringLiteral(" mode ") + QString::number(st.st_mode & 07777, 8);
            if (S_ISLNK(st.st_mode)) {
                entry += QStringLiteral(" link to ") + named(QFile::symLinkTarget(path));
            } else if (S_ISREG(st.st_mode)) {
                QFile file(path);
                entry += QStringLiteral(" file ") + QString::fromLatin1(file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
            } else {
                entry += QStringLiteral(" other");
            }
            layout << entry;
        }
    }
    layout.sort();
    return layout;
}

// A plain QSaveFile, unbuffered: buffered, Qt 6.4 commits an empty file on a full tmpfs and
// says it saved (the write went to its buffer, the failed flush is not seen by commit()).
bool qtSave(const QString& path, const QByteArray& bytes, QString* reason)
{
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size()
        && file.commit();
    *reason = saved ? QString() : file.errorString();
    return saved;
}

bool ourSave(const QString& path, const QByteArray& bytes, QString* reason)
{
    const std::optional<QString> failure = FileSave::replace(path, bytes);
    *reason = failure.value_or(QString());
    return !failure;
}

using Saver = bool (*)(const QString& path, const QByteArray& bytes, QString* reason);

// The save run in a child that is killed while its bytes are half written.
bool killedSave(Saver saver, const QString& path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (saver == &ourSave) {
            FileSave file(path);
            if (file.open() && file.write("half of the n"))
                (void)!::write(ready[1], "w", 1);
        } else {
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write("half of the n") > 0)
                (void)!::write(ready[1], "w", 1);
        }
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char written = 0;
    const bool wrote = ::read(ready[0], &written, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return wrote;
}

// Runs a part of a test as an ordinary user where the test runs as root: root may write
// any file, so a read-only one is read-only only to someone else. The real ids change too
// (access() asks by them); the saved ones stay root's, to come back.
class OrdinaryUser {
public:
    OrdinaryUser() : _was(::geteuid())
    {
        if (_was == 0)
            _active = ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
    }
    ~OrdinaryUser()
    {
        if (_was == 0) {
            (void)!::setresuid(0, 0, 0);
            (void)!::setresgid(0, 0, 0);
        }
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;
    bool usable() const { return _was != 0 || _active; }

private:
    uid_t _was;
    bool _active = false;
};

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_TRUE(file.setPermissions(mode));
}

constexpr auto kUserRw = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
constexpr auto kReadOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

enum class Folders { one, otherFileSystem, fullDisk };

struct SaveCase {
    const char* what;
    Folders folders;
    // Makes the files; gives the path the save is asked for.
    std::function<QString(const SaveFolders&)> make;
    bool saved;
    QString finalFile; // relative to the root, or "<other>/..."; where the bytes end up
    QString reason;    // a part of the reason a refused save gives
    bool killed = false;
    bool asOrdinaryUser = false;
};

QString finalPath(const SaveFolders& folders, QString name)
{
    if (name.startsWith(QStringLiteral("<other>/")))
        return folders.other + name.mid(7);
    return folders.root + QLatin1Char('/') + name;
}
} // namespace

// Each case of a save, once through FileSave and once through a plain QSaveFile on a copy
// of the same files: the target's bytes, mode and the links around it end as the library
// leaves them, the outcome is the same, and nothing is left beside the target.
TEST(FileSave, EachCaseEndsAsQSaveFileLeavesIt)
{
    const QByteArray fresh("the new contents");
    const std::vector<SaveCase> cases{
        {"a plain file", Folders::one,
         [](const SaveFolders& f) {
             writeFile(f.root + "/target", kOld, kUserRw | QFileDevice::ReadGroup);
             return f.root + "/target";
         },
         true, "target", {}},
        {"a new file", Folders::one, [](const SaveFolders& f) { return f.root + "/target"; }, true, "target", {}},
        {"a link", Folders::one,
         [](const SaveFolders& f) {
             writeFile(f.root + "/target", kOld, kUserRw);
             QFile::link("target", f.root + "/link");
             return f.root + "/link";
         },
         true, "target", {}},
        {"a chain of links", Folders::one,
         [](const SaveFolders& f) {
             QDir(f.root).mkpath("deeper");
             writeFile(f.root + "/deeper/c", kOld, kUserRw);
             QFile::link("deeper/c", f.root + "/b");
             QFile::link(f.root + "/b", f.root + "/a");
             return f.root + "/a";
         },
         true, "deeper/c", {}},
        {"a read-only target in a writable folder", Folders::one,
         [](const SaveFolders& f) {
             QFile::setPermissions(f.root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
             writeFile(f.root + "/target", kOld, kReadOnly);
             return f.root + "/target";
         },
         false, "target", "the file can only be read", false, true},
        {"a full disk", Folders::fullDisk,
         [](const SaveFolders& f) {
             writeFile(f.other + "/target", kOld, kUserRw);
             return f.other + "/target";
         },
         false, "<other>/target", QString::fromLocal8Bit(std::strerror(ENOSPC))},
        {"killed while it writes", Folders::one,
         [](const SaveFolders& f) {
             writeFile(f.root + "/target", kOld, kUserRw);
             return f.root + "/target";
         },
         false, "target", {}, true},
        {"a link to a file on another file system", Folders::otherFileSystem,
         [](const SaveFolders& f) {
             writeFile(f.other + "/target", kOld, kUserRw | QFileDevice::ReadOther);
             QFile::link(f.other + "/target", f.root + "/link");
             return f.root + "/link";
         },
         true, "<other>/target", {}},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList layouts[2];
        bool outcomes[2] = {false, false};
        QString reasons[2];
        bool skipped = false;
        const Saver savers[2] = {&ourSave, &qtSave};
        for (int i = 0; i < 2; ++i) {
            QTemporaryDir root;
            std::unique_ptr<FullDisk> disk;
            SaveFolders folders{root.path(), {}};
            if (c.folders != Folders::one) {
                disk = std::make_unique<FullDisk>();
                if (!disk->skipReason().isEmpty()) {
                    std::printf("[ SKIPPED  ] %s: %s\n", c.what, qPrintable(disk->skipReason()));
                    skipped = true;
                    break;
                }
                folders.other = QFileInfo(disk->filePath(QStringLiteral("x"))).absolutePath();
            }
            const QString path = c.make(folders);
            if (c.folders == Folders::fullDisk)
                disk->fill();
            if (c.killed) {
                ASSERT_TRUE(killedSave(savers[i], path)) << "the child wrote before it was killed";
            } else if (c.asOrdinaryUser) {
                const OrdinaryUser user;
                if (!user.usable()) {
                    skipped = true;
                    break;
                }
                outcomes[i] = savers[i](path, fresh, &reasons[i]);
            } else {
                outcomes[i] = savers[i](path, fresh, &reasons[i]);
            }
            if (c.folders == Folders::fullDisk)
                QFile::remove(disk->filePath(QStringLiteral(".filler")));
            reasons[i].replace(folders.root, QStringLiteral("<root>"));
            if (!folders.other.isEmpty())
                reasons[i].replace(folders.other, QStringLiteral("<other>"));
            layouts[i] = layoutOf(folders);
            EXPECT_EQ(readAll(finalPath(folders, c.finalFile)), outcomes[i] ? fresh : kOld) << (i == 0 ? "ours" : "Qt's");
        }
        if (skipped)
            continue;
        EXPECT_EQ(outcomes[0], c.saved);
        EXPECT_EQ(outcomes[0], outcomes[1]);
        EXPECT_EQ(layouts[0], layouts[1]);
        if (!c.reason.isEmpty())
            EXPECT_TRUE(reasons[0].contains(c.reason)) << reasons[0].toStdString();
        // A read-only file is refused in the user's words, not Qt's.
        if (c.folders != Folders::fullDisk && !c.asOrdinaryUser)
            EXPECT_EQ(reasons[0], reasons[1]);
    }
}

// A file made read-only is refused whoever saves (root may write any file; QSaveFile would
// put a 0644 one in its place), in the user's language; a writable one keeps its mode.
TEST(FileSave, AReadOnlyTargetIsRefusedToRootTooAndAWritableOneKeepsItsMode)
{
    struct Case {
        const char* what;
        mode_t mode;
        bool saved;
    };
    for (const Case& c : {Case{"read-only to all", 0444, false}, Case{"read-only to its owner", 0464, false},
                          Case{"the owner's alone", 0600, true}, Case{"shared with the group", 0660, true},
                          Case{"readable to all", 0644, true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        const QString path = root.filePath("target");
        writeOld(path);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        for (const char* language : {"en", "zh"}) {
            AppLocalizations::setActiveLanguage(QString::fromLatin1(language));
            const std::optional<QString> refused = FileSave::replace(path, kNew);
            AppLocalizations::setActiveLanguage(QStringLiteral("en"));
            struct stat after {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, c.mode) << language;
            EXPECT_EQ(readAll(path), c.saved ? kNew : kOld) << language;
            EXPECT_EQ(!refused, c.saved) << language;
            if (refused)
                EXPECT_EQ(*refused, QString::fromUtf8(std::string(language) == "en" ? "the file can only be read" : "该文件只能读取"));
            EXPECT_EQ(entries(root.path()), QStringList{"target"}) << "nothing left beside it";
        }
    }
}
