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
