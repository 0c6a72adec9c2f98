// Every save of the program, on a disk that takes no more bytes: the old file stays as it
// was, the save says it failed, and nothing is left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>

#include "core/file_save.h"
#include "core/scratch_files.h"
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
// The id of a process that has ended.
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    EXPECT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished());
    return pid;
}
} // namespace

// While a save runs, its copy beside the target and its record carry this process's id;
// both go with the save.
TEST(ScratchFiles, ASaveInFlightIsNamedAndRecordedAsOurs)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("config.xml"));
    // The record folder is this user's, shared with every other run: only ours count.
    const QString records = ScratchFiles::recordFolder();
    const auto ourRecords = [&records] {
        return entries(records).filter(QRegularExpression(
            QStringLiteral("^save-%1-").arg(QCoreApplication::applicationPid())));
    };
    const QStringList recordsBefore = ourRecords();
    {
        FileSave file(target);
        ASSERT_TRUE(file.open());
        const QStringList beside = entries(dir.path());
        ASSERT_EQ(beside.size(), 1);
        EXPECT_EQ(ScratchFiles::saveScratchOwner(beside[0]), QCoreApplication::applicationPid()) << beside[0].toStdString();
        EXPECT_TRUE(beside[0].startsWith(QStringLiteral("config.xml.quorvane-save-")));
        EXPECT_EQ(ourRecords().size(), recordsBefore.size() + 1);
        EXPECT_TRUE(file.write("abc"));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"config.xml"});
    EXPECT_EQ(ourRecords(), recordsBefore);
    // An export's scratch folder likewise.
    const QTemporaryDir scratch(ScratchFiles::exportFolderTemplate());
    ASSERT_TRUE(scratch.isValid());
    EXPECT_EQ(QFileInfo(scratch.path()).path(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(ScratchFiles::exportFolderOwner(QFileInfo(scratch.path()).fileName()), QCoreApplication::applicationPid());
}

// What a killed run left is removed at the next start; what a running instance holds and
// every name that only looks like ours stay.
TEST(ScratchFiles, OnlyTheLeftoversOfEndedProcessesAreRemoved)
{
    QTemporaryDir temp, saves, records, unrecorded;
    const QString dead = QString::number(endedProcessId());
    const QString live = QString::number(QCoreApplication::applicationPid());
    auto folder = [](const QTemporaryDir& in, const QString& name) {
        QDir(in.path()).mkpath(name + QStringLiteral("/inner"));
        QFile f(in.filePath(name + QStringLiteral("/inner/export.xlsx")));
        f.open(QIODevice::WriteOnly);
    };
    auto file = [](const QTemporaryDir& in, const QString& name) {
        QFile f(in.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("copy");
    };
    auto record = [&](const QString& pid, const QString& folderPath) {
        QFile f(records.filePath(QStringLiteral("save-") + pid + QStringLiteral("-Ab3dE9")));
        f.open(QIODevice::WriteOnly);
        f.write(QFile::encodeName(folderPath));
    };
    struct Case {
        const char* what;
        const QTemporaryDir& in;
        QString name;
        bool folder;
        bool removed;
    };
    const Case cases[] = {
        {"an export folder of an ended run", temp, "quorvane-scratch-" + dead + "-a1B2c3", true, true},
        {"an export folder of a running one", temp, "quorvane-scratch-" + live + "-a1B2c3", true, false},
        {"an older export folder, without an id", temp, "quorvane-a1B2c3", true, false},
        {"a folder of a name one letter short", temp, "quorvane-scratch-" + dead + "-a1B2c", true, false},
        {"a file of an export folder's name", temp, "quorvane-scratch-" + dead + "-x1B2c3", false, false},
        {"a save copy of an ended run", saves, "config.xml.quorvane-save-" + dead + "-Zz09aB", false, true},
        {"a save copy of a running one", saves, "config.xml.quorvane-save-" + live + "-Zz09aB", false, false},
        {"Qt's save copy", saves, "config.xml.Zz09aB", false, false},
        {"a user's file of a like name", saves, "config.xml.quorvane-save-" + dead + "-Zz09aB.bak", false, false},
        {"a save copy in a folder no record names", unrecorded, "chart.xlsx.quorvane-save-" + dead + "-Zz09aB", false, false},
    };
    for (const Case& c : cases)
        c.folder ? folder(c.in, c.name) : file(c.in, c.name);
    record(dead, saves.path());
    record(live, unrecorded.path());
    const QStringList removed = ScratchFiles::removeLeftovers(temp.path(), records.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(!QFileInfo::exists(c.in.filePath(c.name)), c.removed);
        EXPECT_EQ(removed.contains(c.in.filePath(c.name)), c.removed);
    }
    EXPECT_EQ(removed.size(), 2);
    EXPECT_EQ(entries(records.path()), QStringList{"save-" + live + "-Ab3dE9"}) << "the ended run's record went with its copies";
}
