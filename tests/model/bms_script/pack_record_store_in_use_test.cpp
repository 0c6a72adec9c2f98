// The run-record store in use: damage found after the opening, a record that cannot be read,
// a file of the earlier schema, two instances on one data folder, what a lock-out tells, a
// file replaced or removed under the running store, and a file on a read-only disk.
#include <gtest/gtest.h>

#include <cstdio>

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/set_aside_files.h"
#include "core/sqlite_database.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_record_schema.h"
#include "model/bms_script/pack_record_store.h"
#include "support/pack_records_seed.h"
#include "support/sync_await.h"

namespace pack_record_store_in_use_test {
namespace {
SeedRun inUseRun(int n, const QString& status = QStringLiteral("passed"))
{
    return {QStringLiteral("com.example.eol"), QStringLiteral("End of line"), QStringLiteral("run-%1").arg(n), status,
            QStringLiteral("SN-%1").arg(n), QStringLiteral("2025-03-%1T08:00:00.000Z").arg(n % 28 + 1, 2, 10, QLatin1Char('0'))};
}

class PackRecordStoreInUseTest : public ::testing::Test {
protected:
    PackRecordStoreInUseTest() : folder(dir.filePath(QStringLiteral("store")))
    {
        SetAsideFiles::instance().takeUntold();
        store = makeStore();
    }
    ~PackRecordStoreInUseTest() override
    {
        if (store)
            syncAwait(store->settle());
        SetAsideFiles::instance().takeUntold();
    }
    std::unique_ptr<PackRecordStore> makeStore() { return std::make_unique<PackRecordStore>([this] { return folder; }); }
    // The file as another program (or the disk) sees it, beside the store's own connection.
    std::shared_ptr<SqliteDatabase> file() { return SqliteDatabase::open(folder + QStringLiteral("/records.db"), SqliteSchema{1, {}}); }
    PackRecordPage listAll(PackRecordStore& s, std::optional<QString> status = std::nullopt)
    {
        return syncAwait(s.list(0, std::nullopt, QString(), status, std::nullopt, std::nullopt));
    }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<PackRecordStore> store;
};

// Overwrites the first page of an index with bytes that no b-tree page has, and moves the
// file's change counter on, as a writer beside the store would.
void overwriteIndexPage(const QString& path, qint64 rootPage)
{
    QFile db(path);
    ASSERT_TRUE(db.open(QIODevice::ReadWrite));
    const QByteArray header = db.read(100);
    const int pageSize = (quint8(header[16]) << 8 | quint8(header[17])) == 1 ? 65536 : (quint8(header[16]) << 8 | quint8(header[17]));
    ASSERT_TRUE(db.seek((rootPage - 1) * pageSize));
    ASSERT_EQ(db.write(QByteArray(pageSize, '\x5a')), pageSize);
    ASSERT_TRUE(db.seek(24));
    const quint32 counter = (quint8(header[24]) << 24 | quint8(header[25]) << 16 | quint8(header[26]) << 8 | quint8(header[27])) + 1;
    const char bytes[4] = {char(counter >> 24), char(counter >> 16), char(counter >> 8), char(counter)};
    ASSERT_EQ(db.write(bytes, 4), 4);
}
} // namespace

// Damage that the opening could not see goes aside with the reports, the user is told once,
// and the save that found it is kept in a new file.
TEST_F(PackRecordStoreInUseTest, DamageFoundInUseSetsTheFileAsideAndKeepsTheNewRecord)
{
    for (int n = 1; n <= 3; ++n)
        seedRun(*store, inUseRun(n));
    seedReport(*store, PackRecordStore::recordId("com.example.eol", "run-1"), "report", "a.pdf", QByteArray(100, 'a'));
    ASSERT_EQ(listAll(*store).total, 3);
    const qint64 rootPage =
        *file()->query(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'record_time'")).front().integer("rootpage");
    overwriteIndexPage(folder + "/records.db", rootPage);

    const PackRecord saved = seedRun(*store, inUseRun(4));
    const PackRecordPage page = listAll(*store);
    ASSERT_EQ(page.total, 1);
    ASSERT_EQ(page.records.size(), 1u);
    EXPECT_EQ(page.records[0].id(), saved.id());
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u) << "told once";
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::damaged);
    EXPECT_EQ(QFileInfo(told[0].originalPath).fileName(), "records.db");
    EXPECT_TRUE(QFileInfo::exists(told[0].setAsidePath)) << "the damaged file is kept beside";
    const QString ending = QFileInfo(told[0].setAsidePath).fileName().mid(QStringLiteral("records.db").size());
    EXPECT_TRUE(QFileInfo(folder + "/reports" + ending).isDir()) << "its reports went with it";
    // The new file goes on as any other.
    seedRun(*store, inUseRun(5));
    EXPECT_EQ(listAll(*store).total, 2);
    EXPECT_EQ(syncAwait(store->stats()).recordCount, 2);
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
}

// Damage found while another live instance has the file open: the file is left to it (not
// moved under its feet), and the save is refused naming the file and why.
TEST_F(PackRecordStoreInUseTest, DamageFoundWhileAnotherInstanceHoldsTheFileLeavesItInPlace)
{
    for (int n = 1; n <= 3; ++n)
        seedRun(*store, inUseRun(n));
    std::unique_ptr<PackRecordStore> other = makeStore();
    ASSERT_EQ(listAll(*other).total, 3);
    const qint64 rootPage =
        *file()->query(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'record_time'")).front().integer("rootpage");
    overwriteIndexPage(folder + "/records.db", rootPage);

    QString refused;
    try {
        seedRun(*store, inUseRun(4));
    } catch (const std::exception& error) {
        refused = QString::fromUtf8(error.what());
    }
    EXPECT_TRUE(refused.contains(QStringLiteral("another instance of this program still uses it"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(folder + "/records.db")) << refused.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/records.db"));
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("records.db.damaged-*")}).isEmpty()) << "not set aside";
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notOpened);

    // Once the other is gone, the damage sets the file aside as ever.
    syncAwait(other->settle());
    other.reset();
    const PackRecord saved = seedRun(*store, inUseRun(5));
    EXPECT_EQ(listAll(*store).total, 1);
    EXPECT_EQ(SetAsideFiles::instance().takeUntold().size(), 1u);
    EXPECT_EQ(syncAwait(store->get(saved.id()))->id(), saved.id());
}

// One envelope nested past the reader's depth costs the listing that record only; it can
// still be deleted.
TEST_F(PackRecordStoreInUseTest, ARecordThatCannotBeReadIsSkippedAndCounted)
{
    for (int n = 1; n <= 3; ++n)
        seedRun(*store, inUseRun(n));
    const QString deep = QString(101, QLatin1Char('[')) + QString(101, QLatin1Char(']'));
    const QString deepId = PackRecordStore::recordId("com.example.eol", "run-2");
    file()->execute(QStringLiteral("UPDATE records SET envelope = ? WHERE id = ?"),
                    {QStringLiteral("{\"data\":") + deep + QLatin1Char('}'), deepId});
    seedRun(*store, inUseRun(4));

    const PackRecordPage page = listAll(*store);
    EXPECT_EQ(page.total, 4);
    EXPECT_EQ(page.unreadable, 1);
    QStringList runs;
    for (const PackRecord& record : page.records)
        runs << QString::fromStdString(record.envelope()["runId"].get<std::string>());
    EXPECT_EQ(runs, (QStringList{"run-4", "run-3", "run-1"}));
    const PackCleanupResult removed = syncAwait(store->cleanup(syncAwait(store->previewCleanup(std::nullopt, deepId))));
    EXPECT_EQ(removed.deleted, 1);
    EXPECT_EQ(listAll(*store).unreadable, 0);
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << "one bad record is no damaged file";
}

// A file of the earlier schema (the four statements alone) opens with every record and
// figure, gains the indexes and totals, and is not set aside; the totals then follow
// every change.
TEST_F(PackRecordStoreInUseTest, AFileOfTheEarlierSchemaOpensWithItsRecordsAndFigures)
{
    for (int n = 1; n <= 5; ++n)
        seedRun(*store, inUseRun(n, n % 2 ? QStringLiteral("passed") : QStringLiteral("failed")));
    seedReport(*store, PackRecordStore::recordId("com.example.eol", "run-1"), "report", "a.pdf", QByteArray(700, 'a'));
    seedReport(*store, PackRecordStore::recordId("com.example.eol", "run-1"), "report", "b.pdf", QByteArray(300, 'b'));
    seedReport(*store, PackRecordStore::recordId("com.example.eol", "run-2"), "log", "c.txt", QByteArray(50, 'c'));
    syncAwait(store->settle());
    store.reset();
    {
        auto db = file();
        for (const char* name : {"record_counted", "record_uncounted", "record_recounted", "report_replaced", "report_counted",
                                 "report_uncounted", "report_recounted", "record_sized", "record_unsized", "report_resized",
                                 "report_sized", "report_unsized", "report_sized_again"})
            db->execute(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(name)), {}, SqliteDatabase::Statement::once);
        for (const char* name : {"record_status", "record_listing", "record_serial", "record_report_open", "record_cleanup",
                                 "record_pack_name"})
            db->execute(QStringLiteral("DROP INDEX %1").arg(QLatin1String(name)), {}, SqliteDatabase::Statement::once);
        db->execute(QStringLiteral("DROP TABLE record_totals"), {}, SqliteDatabase::Statement::once);
        db->execute(QStringLiteral("DROP TABLE report_owners"), {}, SqliteDatabase::Statement::once);
        db->execute(QStringLiteral("DROP TABLE record_sizes"), {}, SqliteDatabase::Statement::once);
        ASSERT_EQ(db->query(QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'")).size(), 4u);
    }

    // What a deletion of all would free, kept beside the records, against the envelopes and
    // files themselves.
    const auto sizesHold = [this] {
        const qint64 kept = syncAwait(store->previewCleanup(std::nullopt, std::nullopt)).bytes;
        const qint64 real = file()->query(QStringLiteral("SELECT (SELECT COALESCE(SUM(length(CAST(envelope AS BLOB))), 0) FROM records) "
                                                         "+ (SELECT COALESCE(SUM(byte_length), 0) FROM report_files) AS bytes"))
                                .front()
                                .integer(QStringLiteral("bytes"))
                                .value_or(-1);
        EXPECT_EQ(kept, real);
    };
    store = makeStore();
    EXPECT_EQ(listAll(*store).total, 5);
    sizesHold();
    EXPECT_EQ(listAll(*store, QStringLiteral("failed")).total, 2);
    EXPECT_EQ(listAll(*store, QStringLiteral("passed")).total, 3);
    EXPECT_EQ(syncAwait(store->list(0, std::nullopt, QStringLiteral("-4"), std::nullopt, std::nullopt, std::nullopt)).total, 1);
    const PackRecordStats stats = syncAwait(store->stats());
    EXPECT_EQ(stats.recordCount, 5);
    syncAwait(store->settle());
    EXPECT_EQ(syncAwait(store->stats()).bytes, bytesOnDisk(folder));
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << "the earlier file is not set aside";
    EXPECT_EQ(file()->schemaVersion(), 1) << "the earlier program still opens it";
    EXPECT_TRUE(file()->holdsSchema(PackRecordSchema::tables()));

    // A replaced report, a deletion and new records keep the totals.
    seedReport(*store, PackRecordStore::recordId("com.example.eol", "run-2"), "log", "d.txt", QByteArray(10, 'd'));
    syncAwait(store->cleanup(syncAwait(store->previewCleanup(std::nullopt, PackRecordStore::recordId("com.example.eol", "run-1")))));
    seedRun(*store, inUseRun(6, QStringLiteral("error")));
    EXPECT_EQ(listAll(*store).total, 5);
    EXPECT_EQ(listAll(*store, QStringLiteral("passed")).total, 2);
    EXPECT_EQ(listAll(*store, QStringLiteral("error")).total, 1);
    EXPECT_EQ(syncAwait(store->stats()).recordCount, 5);
    EXPECT_EQ(syncAwait(store->stats()).bytes, bytesOnDisk(folder));
    sizesHold();
}

// A stored file whose counting trigger counts nothing and whose listing index sorts the
// other way (each of the right name): the next opening finds both by their whole text,
// makes them again in one step with the totals counted from the rows, and the figures
// follow every later change.
TEST_F(PackRecordStoreInUseTest, ATriggerOrIndexOfAnotherTextIsMadeAgainAtTheNextOpening)
{
    for (int n = 1; n <= 3; ++n)
        seedRun(*store, inUseRun(n, n == 2 ? QStringLiteral("failed") : QStringLiteral("passed")));
    syncAwait(store->settle());
    store.reset();
    const auto sqlOf = [this](const char* name) {
        return file()->query(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {QString::fromLatin1(name)})
            .front()
            .text(QStringLiteral("sql"))
            .value_or(QString());
    };
    const QString trigger = sqlOf("record_counted");
    const QString index = sqlOf("record_listing");
    {
        auto db = file();
        db->execute(QStringLiteral("DROP TRIGGER record_counted"), {}, SqliteDatabase::Statement::once);
        db->execute(QStringLiteral("CREATE TRIGGER record_counted AFTER INSERT ON records BEGIN SELECT 1; END"), {},
                    SqliteDatabase::Statement::once);
        db->execute(QStringLiteral("DROP INDEX record_listing"), {}, SqliteDatabase::Statement::once);
        db->execute(QStringLiteral("CREATE INDEX record_listing ON records(ended_at, id, status, serial, package_id)"), {},
                    SqliteDatabase::Statement::once);
        // What the trigger that counts nothing let through: a record the totals miss.
        db->execute(QStringLiteral("INSERT INTO records (id, package_id, package_name, source_session, run_id, serial, "
                                   "status, ended_at, saved_at, envelope, fingerprint, report_state) "
                                   "SELECT 'x' || id, package_id, package_name, source_session, 'x' || run_id, serial, status, "
                                   "ended_at, saved_at, envelope, fingerprint, report_state FROM records WHERE run_id = 'run-1'"),
                    {}, SqliteDatabase::Statement::once);
    }

    store = makeStore();
    EXPECT_EQ(syncAwait(store->stats()).recordCount, 4) << "counted again from the rows";
    EXPECT_EQ(sqlOf("record_counted"), trigger);
    EXPECT_EQ(sqlOf("record_listing"), index);
    seedRun(*store, inUseRun(7));
    EXPECT_EQ(syncAwait(store->stats()).recordCount, 5) << "the trigger counts again";
    EXPECT_EQ(listAll(*store, QStringLiteral("passed")).total, 4);
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << "made again, not set aside";
    EXPECT_EQ(file()->schemaVersion(), 1) << "an earlier program still opens it";
}

// Two instances on one data folder (each store with its own live lock, as two processes
// have): the second's opening neither marks the first's report interrupted nor sweeps the
// file it is writing; once the first is gone, its half-written report is.
TEST_F(PackRecordStoreInUseTest, AnotherInstanceLeavesTheReportThatOneWrites)
{
    const PackRecord writing = seedRun(*store, inUseRun(1), true);
    const PackRecord pending = seedRun(*store, inUseRun(2), true);
    const Json begin{{"recordId", toStd(writing.id())}, {"fileKey", "report"}, {"fileName", "r.pdf"},
                     {"mimeType", "application/pdf"}, {"byteLength", 6}};
    const QString transfer = syncAwait(store->beginFile("seed", begin));
    syncAwait(store->writeChunk("seed", transfer, 0, QString::fromLatin1(QByteArray("abc").toBase64())));

    std::unique_ptr<PackRecordStore> second = makeStore();
    const PackRecordPage seen = listAll(*second);
    syncAwait(second->settle());
    ASSERT_EQ(seen.total, 2);
    for (const PackRecord& record : seen.records)
        EXPECT_NE(record.reportState(), "failed") << record.id().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/reports/" + writing.id() + "/" + transfer + ".tmp")) << "not swept";

    syncAwait(store->writeChunk("seed", transfer, 3, QString::fromLatin1(QByteArray("def").toBase64())));
    syncAwait(store->finishFile("seed", transfer));
    EXPECT_EQ(syncAwait(second->get(writing.id()))->reportState(), "ready");
    EXPECT_EQ(syncAwait(second->get(pending.id()))->reportState(), "pending");

    // The first instance ends with its pending report; the next opening marks it.
    syncAwait(store->settle());
    store.reset();
    second.reset();
    store = makeStore();
    EXPECT_EQ(syncAwait(store->get(pending.id()))->reportError(), "REPORT_INTERRUPTED");
    EXPECT_EQ(syncAwait(store->get(writing.id()))->reportState(), "ready");
}

// A store that cannot open its file says why in the user's language, never in SQLite's words.
TEST_F(PackRecordStoreInUseTest, ALockOutNamesItsReasonInTheUsersLanguage)
{
    QDir().mkpath(folder + "/records.db");
    const auto failure = [this] {
        try {
            listAll(*store);
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    };
    struct Case {
        const char* language;
        const char* reason;
    };
    for (const Case& c : {Case{"en", "a folder stands in its place"}, Case{"zh", "该位置是一个文件夹"}}) {
        AppLocalizations::setActiveLanguage(QString::fromLatin1(c.language));
        const QString text = failure();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(folder + "/records.db"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("unable to open"))) << text.toStdString();
    }
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
}

// Another file renamed over the one in use, or its folder removed: the next save lands in
// the file at the path now (a new one where none is), the user is told once naming the
// file, and the listing shows that file.
TEST_F(PackRecordStoreInUseTest, AFileReplacedOrRemovedInUseIsReopenedAndNoSaveIsLost)
{
    struct Case {
        const char* name;
        bool removeFolder;
        qint64 listed; // after the save
    };
    for (const Case& c : {Case{"another renamed over it", false, 3}, Case{"its folder removed", true, 1}}) {
        SCOPED_TRACE(c.name);
        folder = dir.filePath(QString::fromLatin1(c.name));
        store = makeStore();
        seedRun(*store, inUseRun(1));
        seedRun(*store, inUseRun(2));
        ASSERT_EQ(listAll(*store).total, 2);
        if (c.removeFolder) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        } else {
            const QString otherFolder = folder + QStringLiteral("-other");
            {
                PackRecordStore other([&] { return otherFolder; });
                seedRun(other, inUseRun(10));
                seedRun(other, inUseRun(11));
                syncAwait(other.settle());
            }
            ASSERT_EQ(std::rename(QFile::encodeName(otherFolder + "/records.db").constData(),
                                  QFile::encodeName(folder + "/records.db").constData()),
                      0);
        }

        const PackRecord saved = seedRun(*store, inUseRun(4));
        const PackRecordPage page = listAll(*store);
        EXPECT_EQ(page.total, c.listed);
        QStringList runs;
        for (const PackRecord& record : page.records)
            runs << QString::fromStdString(record.envelope()["runId"].get<std::string>());
        EXPECT_EQ(runs, c.removeFolder ? QStringList({"run-4"}) : QStringList({"run-11", "run-10", "run-4"}));
        EXPECT_EQ(file()->query(QStringLiteral("SELECT id FROM records WHERE id = ?"), {saved.id()}).size(), 1u);
        const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(told.size(), 1u) << "told once";
        EXPECT_EQ(told[0].reason, SetAsideFile::Reason::reopened);
        EXPECT_EQ(told[0].originalPath, folder + "/records.db");
        seedRun(*store, inUseRun(5));
        EXPECT_EQ(listAll(*store).total, c.listed + 1);
        EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
        syncAwait(store->settle());
    }
}

// Records on a read-only disk are listed as they are; a save is refused naming the file and
// the reason in the user's language, and nothing on the disk changes.
TEST_F(PackRecordStoreInUseTest, RecordsOnAReadOnlyDiskAreListedAndSavesRefused)
{
    for (int n = 1; n <= 3; ++n)
        seedRun(*store, inUseRun(n));
    syncAwait(store->settle());
    store.reset();
    const QByteArray at = QFile::encodeName(folder);
    if (::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{at};
    if (::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot make a mount read-only here";
    const QByteArray before = [&] {
        QFile db(folder + "/records.db");
        return db.open(QIODevice::ReadOnly) ? db.readAll() : QByteArray();
    }();

    store = makeStore();
    const PackRecordPage page = listAll(*store);
    EXPECT_EQ(page.total, 3);
    EXPECT_EQ(page.records.size(), 3u);
    EXPECT_EQ(syncAwait(store->stats()).recordCount, 3);
    for (const char* language : {"en", "zh"}) {
        AppLocalizations::setActiveLanguage(QString::fromLatin1(language));
        QString refused;
        try {
            seedRun(*store, inUseRun(7));
        } catch (const std::exception& error) {
            refused = QString::fromUtf8(error.what());
        }
        EXPECT_TRUE(refused.contains(tr2("the disk can only be read", "磁盘为只读"))) << refused.toStdString();
        EXPECT_TRUE(refused.contains(folder + "/records.db")) << refused.toStdString();
        EXPECT_FALSE(refused.contains(QStringLiteral("readonly"))) << refused.toStdString();
    }
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, SetAsideFile::Reason::readOnly);
    EXPECT_EQ(told[0].originalPath, folder + "/records.db");
    syncAwait(store->settle());
    store.reset();
    QFile db(folder + "/records.db");
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), before);
}
} // namespace pack_record_store_in_use_test
