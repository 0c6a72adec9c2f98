// The storage figure of the run-record store against the disk, step by step through the
// operations that change it, and the start-up sweep off the UI thread.
#include <mutex>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "model/bms_script/pack_record_store.h"
#include "support/pack_record_rig.h"
#include "support/pack_records_seed.h"
#include "support/sync_await.h"

namespace {
const QString kStoragePack = QStringLiteral("com.example.eol");

SeedRun storageRun(int day, const QString& runId)
{
    return {kStoragePack, QStringLiteral("End of line"), runId, QStringLiteral("passed"), QStringLiteral("SN-") + runId,
            QStringLiteral("2025-03-%1T08:00:00.000Z").arg(day, 2, 10, QLatin1Char('0'))};
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The threads that logged a line containing a text while it lives.
class LoggingThreads {
public:
    explicit LoggingThreads(QString text)
    {
        s_text = std::move(text);
        s_threads.clear();
        _previous = qInstallMessageHandler(&LoggingThreads::handle);
    }
    ~LoggingThreads() { qInstallMessageHandler(_previous); }
    std::vector<QThread*> threads() const
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        return s_threads;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        if (message.contains(s_text))
            s_threads.push_back(QThread::currentThread());
    }
    static inline std::mutex s_mutex;
    static inline QString s_text;
    static inline std::vector<QThread*> s_threads;
    QtMessageHandler _previous = nullptr;
};

class PackRecordStorageTest : public ::testing::Test {
protected:
    PackRecordStorageTest() : folder(dir.filePath(QStringLiteral("store"))) { reopen(); }
    void reopen() { store = std::make_unique<PackRecordStore>([this] { return folder; }); }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<PackRecordStore> store;
};
} // namespace

// After every step the figure is what the disk holds: the database, the reports, a file
// being written, and what lay in the folder beside them when the store opened it.
TEST_F(PackRecordStorageTest, TheStoredBytesFollowTheDiskThroughEveryOperation)
{
    PackRecordStore* s = nullptr;
    std::vector<PackRecord> records;
    QString open;
    const QString session = QStringLiteral("seed");
    const struct {
        const char* what;
        std::function<void()> step;
        qint64 records;
    } steps[] = {
        {"the first open", [&] { syncAwait(s->stats()); }, 0},
        {"records saved", [&] {
             for (int i = 1; i <= 6; ++i)
                 records.push_back(seedRun(*s, storageRun(i, QStringLiteral("run-%1").arg(i)), i == 3));
         }, 6},
        {"a report saved", [&] { seedReport(*s, records[0].id(), "report", "a.pdf", QByteArray(5000, 'a')); }, 6},
        {"a report replaced by a larger one", [&] { seedReport(*s, records[0].id(), "report", "a.pdf", QByteArray(9000, 'b')); }, 6},
        {"a second file", [&] { seedReport(*s, records[1].id(), "log", "b.txt", QByteArray(700, 'c')); }, 6},
        {"a report half written", [&] {
             open = syncAwait(s->beginFile(session, Json{{"recordId", toStd(records[2].id())}, {"fileKey", "report"},
                                                         {"fileName", "c.pdf"}, {"mimeType", "application/pdf"},
                                                         {"byteLength", 8000}}));
             syncAwait(s->writeChunk(session, open, 0, QString::fromLatin1(QByteArray(3000, 'd').toBase64())));
         }, 6},
        {"the half-written report aborted", [&] { syncAwait(s->abortFile(session, open, "printer jammed")); }, 6},
        {"a report declared failed", [&] { syncAwait(s->reportFailure(records[3].id(), session, "no paper")); }, 6},
        {"deleted before a date", [&] {
             const PackCleanupPreview preview =
                 syncAwait(s->previewCleanup(QDateTime(QDate(2025, 3, 2), QTime(12, 0), Qt::UTC), std::nullopt));
             ASSERT_EQ(preview.candidates.size(), 2u);
             EXPECT_EQ(syncAwait(s->cleanup(preview)).deleted, 2);
         }, 4},
        {"more reports", [&] {
             records.push_back(seedRun(*s, storageRun(20, QStringLiteral("run-20"))));
             seedReport(*s, records.back().id(), "report", "d.pdf", QByteArray(4000, 'e'));
             open = syncAwait(s->beginFile(session, Json{{"recordId", toStd(records[4].id())}, {"fileKey", "report"},
                                                         {"fileName", "e.pdf"}, {"mimeType", "application/pdf"},
                                                         {"byteLength", 6000}}));
             syncAwait(s->writeChunk(session, open, 0, QString::fromLatin1(QByteArray(2000, 'f').toBase64())));
         }, 5},
        {"recovered in a new process", [&] {
             // The process ends mid-transfer; a file of no row, and one beside the database.
             writeFile(folder + "/reports/" + records[4].id() + "/stray.report", QByteArray(1234, 'g'));
             writeFile(folder + "/notes.txt", QByteArray(321, 'h'));
             store.reset();
             reopen();
             s = store.get();
             EXPECT_EQ(syncAwait(s->stats()).recordCount, 5);
             // The sweep follows the opening, after the first answers.
             syncAwait(s->settle());
             EXPECT_FALSE(QFileInfo::exists(folder + "/reports/" + records[4].id() + "/stray.report"));
         }, 5},
        {"cleared", [&] {
             const PackCleanupResult result = syncAwait(s->cleanup(syncAwait(s->previewCleanup(std::nullopt, std::nullopt))));
             EXPECT_EQ(result.deleted, 5);
         }, 0},
    };
    s = store.get();
    for (const auto& c : steps) {
        SCOPED_TRACE(c.what);
        c.step();
        const PackRecordStats stats = syncAwait(s->stats());
        EXPECT_EQ(stats.recordCount, c.records);
        EXPECT_EQ(stats.bytes, bytesOnDisk(folder));
    }
    EXPECT_EQ(bytesOnDisk(folder + "/reports"), 0) << "every report went with its record";
    EXPECT_GT(bytesOnDisk(folder), QFileInfo(folder + "/records.db").size()) << "the note beside the database is still counted";
}

// A folder written by an earlier run with its reports: the figures at the next opening are
// those of the disk, whatever the sweep removed.
TEST_F(PackRecordStorageTest, AStoreFolderFromAnEarlierRunOpensWithItsFiguresRight)
{
    const PackRecord kept = seedRun(*store, storageRun(1, QStringLiteral("run-1")));
    seedReport(*store, kept.id(), "report", "a.pdf", QByteArray(2500, 'a'));
    seedReport(*store, kept.id(), "log", "a.txt", QByteArray(300, 'b'));
    seedRun(*store, storageRun(2, QStringLiteral("run-2")));
    store.reset();
    writeFile(folder + "/reports/" + QString(64, QLatin1Char('c')) + "/old.tmp", QByteArray(999, 'c'));

    reopen();
    EXPECT_EQ(syncAwait(store->stats()).recordCount, 2);
    syncAwait(store->settle());
    const PackRecordStats stats = syncAwait(store->stats());
    EXPECT_EQ(stats.recordCount, 2);
    EXPECT_EQ(stats.bytes, bytesOnDisk(folder));
    EXPECT_EQ(bytesOnDisk(folder + "/reports"), 2800);
    const PackCleanupPreview preview = syncAwait(store->previewCleanup(std::nullopt, kept.id()));
    ASSERT_EQ(preview.candidates.size(), 1u);
    EXPECT_EQ(preview.bytes, kept.row().text("envelope")->toUtf8().size() + 2800);
}

// The sweep waits for the first page on the screen (which the page tells), not beside its
// listing; then it takes what no record names, in steps of some record folders each.
TEST_F(PackRecordStorageTest, TheSweepBeginsWhenThePageHasShownItsFirstListing)
{
    const PackRecord kept = seedRun(*store, storageRun(1, QStringLiteral("run-1")));
    seedReport(*store, kept.id(), "report", "a.pdf", QByteArray(100, 'a'));
    store.reset();
    // More record folders than one step takes, each with a file of no record.
    std::vector<QString> orphans;
    for (int i = 0; i < 450; ++i) {
        orphans.push_back(folder + "/reports/" + QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')) + "/left.tmp");
        writeFile(orphans.back(), QByteArray(3, 'o'));
    }
    reopen();
    EXPECT_EQ(syncAwait(store->list(0, std::nullopt, QString(), std::nullopt, std::nullopt, std::nullopt)).total, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(orphans.front())) << "nothing swept beside the first listing";
    bool swept = false;
    QObject::connect(store.get(), &PackRecordStore::reportsSwept, [&swept] { swept = true; });
    store->sweepReports();
    while (!swept)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (const QString& orphan : orphans)
        EXPECT_FALSE(QFileInfo::exists(orphan)) << orphan.toStdString();
    EXPECT_EQ(bytesOnDisk(folder + "/reports"), 100) << "the record's own report stays";
}

// The sweep walks every report file: it runs on the worker, the UI thread goes on meanwhile.
TEST_F(PackRecordStorageTest, TheStartUpSweepRunsOffTheUiThread)
{
    writeFile(folder + "/reports/" + QString(64, QLatin1Char('d')) + "/orphan.report", QByteArray(10, 'd'));
    const LoggingThreads sweep(QStringLiteral("removed report file without a record"));
    EXPECT_EQ(syncAwait(store->stats()).recordCount, 0);
    syncAwait(store->settle());
    const std::vector<QThread*> threads = sweep.threads();
    ASSERT_EQ(threads.size(), 1u) << "the orphan was removed";
    EXPECT_NE(threads[0], QCoreApplication::instance()->thread());
    EXPECT_FALSE(QFileInfo::exists(folder + "/reports/" + QString(64, QLatin1Char('d')) + "/orphan.report"));
}
