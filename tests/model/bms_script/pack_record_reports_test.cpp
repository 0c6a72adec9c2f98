// Report files of run records: transfers, report states, time-outs, session ends, the
// start-up recovery and reading for export, on a real SQLite file in virtual time.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/async_one_shot.h"
#include "core/set_aside_files.h"
#include "core/sqlite_database.h"
#include "support/damaged_files.h"
#include "support/pack_record_rig.h"
#include "support/virtual_clock.h"

namespace {
class PackRecordReportsTest : public ::testing::Test {
protected:
    PackRecordReportsTest() : folder(dir.filePath(QStringLiteral("records"))) { makeStore(); }

    void makeStore() { store = std::make_unique<PackRecordStore>([this] { return folder; }); }
    template<typename T>
    T run(QCoro::Task<T> task)
    {
        return time.clock.run(std::move(task));
    }
    PackRecord saveRun(const QString& runId, bool reportExpected = true, const QString& session = QStringLiteral("s1"))
    {
        Json parameters = testRunParameters(runId);
        parameters["reportExpected"] = reportExpected;
        return run(store->save(testPackRecordPackage(), session, parameters));
    }
    PackRecord record(const QString& id) { return *run(store->get(id)); }
    QString begin(const QString& recordId, const QString& fileKey, qint64 byteLength, const QString& session = QStringLiteral("s1"))
    {
        return run(store->beginFile(session, beginParameters(recordId, fileKey, byteLength)));
    }
    static Json beginParameters(const QString& recordId, const QString& fileKey, Json byteLength)
    {
        return Json{{"recordId", toStd(recordId)},
                    {"fileKey", toStd(fileKey)},
                    {"fileName", "report.pdf"},
                    {"mimeType", "application/pdf"},
                    {"byteLength", byteLength}};
    }
    void chunk(const QString& transferId, qint64 offset, const QByteArray& bytes, const QString& session = QStringLiteral("s1"))
    {
        run(store->writeChunk(session, transferId, offset, QString::fromLatin1(bytes.toBase64())));
    }
    QStringList reportFiles()
    {
        QStringList out;
        QDirIterator it(folder + QStringLiteral("/reports"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(folder).relativeFilePath(it.next());
        out.sort();
        return out;
    }
    static QString sha256(const QByteArray& bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    // Reads report files the way an export does, with the record held.
    std::optional<QByteArray> exported(const QString& recordId, const QString& fileKey)
    {
        std::optional<QByteArray> bytes;
        PackRecordStore::ExportAction action = [&bytes, fileKey](PackRecord, PackRecordStore::ReportReader reader) -> QCoro::Task<bool> {
            bytes = reader(fileKey);
            co_return true;
        };
        run(store->withExport(recordId, action));
        return bytes;
    }

    ScopedVirtualClock time;
    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<PackRecordStore> store;
};
} // namespace

TEST_F(PackRecordReportsTest, WritesAReportInCheckedChunksAndMarksTheRecordReady)
{
    const PackRecord saved = saveRun("run-1");
    EXPECT_EQ(saved.reportState(), "pending");
    PackRecordChanges changes(*store);

    const QByteArray content = QByteArray("%PDF-1.7 ") + QByteArray(5000, 'p');
    const QString transfer = begin(saved.id(), "report", content.size());
    EXPECT_EQ(transfer.size(), 64);
    EXPECT_EQ(record(saved.id()).reportState(), "writing");
    EXPECT_EQ(reportFiles(), QStringList{"reports/" + saved.id() + "/" + transfer + ".tmp"});
    chunk(transfer, 0, content.left(3000));
    chunk(transfer, 3000, content.mid(3000));
    const SqliteRow row = run(store->finishFile("s1", transfer));

    EXPECT_EQ(row.text("file_key"), "report");
    EXPECT_EQ(row.text("storage_name"), transfer + ".report");
    EXPECT_EQ(row.integer("byte_length"), content.size());
    EXPECT_EQ(row.text("sha256"), sha256(content));
    const PackRecord ready = record(saved.id());
    EXPECT_EQ(ready.reportState(), "ready");
    EXPECT_EQ(ready.revision(), 2) << "begin and finish each count one change";
    ASSERT_EQ(ready.files().size(), 1u);
    EXPECT_EQ(ready.files()[0].values, row.values);
    EXPECT_EQ(reportFiles(), QStringList{"reports/" + saved.id() + "/" + transfer + ".report"});
    EXPECT_EQ(exported(saved.id(), "report"), content);
    EXPECT_EQ(changes.count, 2);

    // An empty file needs no chunk; a new transfer of a key replaces the old file.
    const QString empty = begin(saved.id(), "report", 0);
    EXPECT_EQ(run(store->finishFile("s1", empty)).text("sha256"), sha256(QByteArray()));
    EXPECT_EQ(reportFiles(), QStringList{"reports/" + saved.id() + "/" + empty + ".report"});
    EXPECT_EQ(record(saved.id()).files().size(), 1u);
    EXPECT_EQ(exported(saved.id(), "report"), QByteArray());
}

TEST_F(PackRecordReportsTest, RefusesChunksThatDoNotFitTheTransfer)
{
    const PackRecord saved = saveRun("run-1");
    const QString transfer = begin(saved.id(), "report", 10);
    const QString otherSession = begin(saveRun("run-2", true, "s2").id(), "report", 10, "s2");
    const QString invalidChunk = "Invalid report chunk offset or size.";
    struct Case {
        const char* name;
        QString session;
        QString transferId;
        qint64 offset;
        QString base64;
        const char* code;
        QString message;
    };
    const std::vector<Case> cases{
        {"offset ahead", "s1", transfer, 1, "AAAA", "INVALID_ARGUMENT", invalidChunk},
        {"text too long", "s1", transfer, 0, QString(350001, QLatin1Char('A')), "INVALID_ARGUMENT", invalidChunk},
        {"not base64", "s1", transfer, 0, "AA*A", "INVALID_ARGUMENT", "Invalid base64 report chunk."},
        {"not ASCII", "s1", transfer, 0, QString::fromUtf8("AAA\u00e9"), "INVALID_ARGUMENT", "Invalid base64 report chunk."},
        {"nothing decoded", "s1", transfer, 0, "", "INVALID_ARGUMENT", "Report chunk exceeds declared size."},
        {"one byte too many", "s1", transfer, 0, QString::fromLatin1(QByteArray(11, 'x').toBase64()), "INVALID_ARGUMENT",
         "Report chunk exceeds declared size."},
        {"unknown transfer", "s1", QString(64, QLatin1Char('f')), 0, "AAAA", "TRANSFER_NOT_FOUND", "Report transfer has ended."},
        {"another session's", "s1", otherSession, 0, "AAAA", "TRANSFER_NOT_FOUND", "Report transfer has ended."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_PACK_FAILURE(run(store->writeChunk(c.session, c.transferId, c.offset, c.base64)), c.code, c.message);
    }
    EXPECT_PACK_FAILURE(run(store->finishFile("s1", transfer)), "INVALID_ARGUMENT", "Report transfer is incomplete.");
    EXPECT_PACK_FAILURE(run(store->finishFile("s1", otherSession)), "TRANSFER_NOT_FOUND", "Report transfer has ended.");

    // Nothing refused was written: the right chunks still fit, the last ending exactly at the size.
    chunk(transfer, 0, "12345");
    EXPECT_PACK_FAILURE(chunk(transfer, 0, "67890"), "INVALID_ARGUMENT", invalidChunk);
    chunk(transfer, 5, "67890");
    run(store->finishFile("s1", transfer));
    EXPECT_EQ(exported(saved.id(), "report"), QByteArray("1234567890"));
}

TEST_F(PackRecordReportsTest, TakesChunksOnlyInStandardBase64WithItsPadding)
{
    const PackRecord saved = saveRun("run-1");
    const QString transfer = begin(saved.id(), "report", 18);
    // In order: each accepted chunk is appended, each refused one changes nothing.
    const std::vector<std::pair<QString, std::optional<QByteArray>>> cases{
        {"Zm9vYmFy", QByteArray("foobar")},
        {"Zm9vY", std::nullopt}, // a dangling last character
        {"Z", std::nullopt},
        {"Zm9vYg", std::nullopt}, // without its padding
        {"Zm9vYg=", std::nullopt},
        {"Zm9vYg==", QByteArray("foob")},
        {"Zm9vYmE=", QByteArray("fooba")},
        {"Zg==Zg==", std::nullopt}, // padding inside
        {"Zm9vY===", std::nullopt},
        {"====", std::nullopt},
        {"Zm9v YmFy", std::nullopt},
        {"Zm9v\nYmFy", std::nullopt},
        {"-_-_", std::nullopt}, // the URL alphabet
        {"+/+/", QByteArray("\xfb\xff\xbf")},
    };
    QByteArray expected;
    for (const auto& chunk : cases) {
        // Named, not a structured binding: the failure check captures it in a lambda.
        const QString& text = chunk.first;
        const std::optional<QByteArray>& bytes = chunk.second;
        SCOPED_TRACE(text.toStdString());
        if (bytes) {
            run(store->writeChunk("s1", transfer, expected.size(), text));
            expected += *bytes;
        } else {
            EXPECT_PACK_FAILURE(run(store->writeChunk("s1", transfer, expected.size(), text)), "INVALID_ARGUMENT",
                                "Invalid base64 report chunk.");
        }
    }
    run(store->finishFile("s1", transfer));
    EXPECT_EQ(exported(saved.id(), "report"), expected);
}

TEST_F(PackRecordReportsTest, RefusesTransfersThatMayNotBegin)
{
    const PackRecord saved = saveRun("run-1");
    const PackRecord foreign = saveRun("run-2", false, "s2");
    const QString badName = "Invalid report filename or MIME type.";
    const std::vector<PackParameterCase> cases{
        {"unknown record", [](Json& p) { p["recordId"] = std::string(64, 'a'); }, "RECORD_NOT_FOUND", "Record not found."},
        {"another session's record", [&](Json& p) { p["recordId"] = toStd(foreign.id()); }, "PERMISSION_DENIED",
         "This record belongs to a different pack session."},
        {"no fileKey", [](Json& p) { p.erase("fileKey"); }, "INVALID_ARGUMENT", "Invalid fileKey."},
        {"fileKey of 129", [](Json& p) { p["fileKey"] = std::string(129, 'k'); }, "INVALID_ARGUMENT", "Invalid fileKey."},
        {"fileName of 241", [](Json& p) { p["fileName"] = std::string(241, 'n'); }, "INVALID_ARGUMENT", "Invalid fileName."},
        {"mimeType of 201", [](Json& p) { p["mimeType"] = std::string(201, 'm'); }, "INVALID_ARGUMENT", "Invalid mimeType."},
        {"slash", [](Json& p) { p["fileName"] = "a/b.pdf"; }, "INVALID_ARGUMENT", badName},
        {"backslash", [](Json& p) { p["fileName"] = "a\\b.pdf"; }, "INVALID_ARGUMENT", badName},
        {"dot dot", [](Json& p) { p["fileName"] = ".."; }, "INVALID_ARGUMENT", badName},
        {"dot", [](Json& p) { p["fileName"] = "."; }, "INVALID_ARGUMENT", badName},
        {"tab", [](Json& p) { p["fileName"] = "a\tb.pdf"; }, "INVALID_ARGUMENT", badName},
        {"MIME line break", [](Json& p) { p["mimeType"] = "text/plain\n"; }, "INVALID_ARGUMENT", badName},
        {"negative size", [](Json& p) { p["byteLength"] = -1; }, "INVALID_ARGUMENT", "byteLength must be an integer from 0 to 33554432."},
        {"size over 32 MiB", [](Json& p) { p["byteLength"] = 33554433; }, "INVALID_ARGUMENT",
         "byteLength must be an integer from 0 to 33554432."},
        {"fractional size", [](Json& p) { p["byteLength"] = 1.5; }, "INVALID_ARGUMENT", "byteLength must be an integer from 0 to 33554432."},
    };
    for (const PackParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json parameters = beginParameters(saved.id(), "report", 4);
        c.change(parameters);
        EXPECT_PACK_FAILURE(run(store->beginFile("s1", parameters)), c.code, c.message);
    }
    EXPECT_EQ(record(saved.id()).reportState(), "pending") << "a refused begin changes nothing";
    EXPECT_TRUE(reportFiles().isEmpty());

    Json dotted = beginParameters(saved.id(), "a", 0);
    dotted["fileName"] = "report..final.pdf";
    const QString first = run(store->beginFile("s1", dotted));
    EXPECT_PACK_FAILURE(begin(saved.id(), "a", 1), "BUSY", "This report is already being written.");
    begin(saved.id(), "b", 1);
    begin(saved.id(), "c", 1);
    begin(saveRun("run-3").id(), "d", 1);
    EXPECT_PACK_FAILURE(begin(saved.id(), "e", 1), "BUSY", "Too many report transfers.");
    begin(foreign.id(), "e", 1, "s2"); // the limit is per session
    run(store->finishFile("s1", first));
    begin(saved.id(), "e", 1);
}

TEST_F(PackRecordReportsTest, FollowsTheReportStateThroughParallelFilesFailuresAndAborts)
{
    const PackRecord saved = saveRun("run-1");
    const QString a = begin(saved.id(), "a", 1);
    const QString b = begin(saved.id(), "b", 1);
    chunk(a, 0, "A");
    chunk(b, 0, "B");
    run(store->finishFile("s1", a));
    EXPECT_EQ(record(saved.id()).reportState(), "writing") << "another file is still open";
    run(store->finishFile("s1", b));
    EXPECT_EQ(record(saved.id()).reportState(), "ready");

    // A failure the pack declares outlasts a file finished later; a new begin clears it.
    const QString c = begin(saved.id(), "c", 0);
    run(store->reportFailure(saved.id(), "s1", "printer offline"));
    run(store->finishFile("s1", c));
    EXPECT_EQ(record(saved.id()).reportState(), "failed");
    EXPECT_EQ(record(saved.id()).reportError(), "printer offline");
    const QString d = begin(saved.id(), "d", 4);
    EXPECT_EQ(record(saved.id()).reportError(), std::nullopt);

    // An abort without a message fails the report with an empty error and drops its file.
    run(store->abortFile("s1", d, QString()));
    const PackRecord aborted = record(saved.id());
    EXPECT_EQ(aborted.reportState(), "failed");
    EXPECT_EQ(aborted.reportError(), "");
    EXPECT_FALSE(reportFiles().join(' ').contains(d));
    const qint64 revision = aborted.revision();
    run(store->abortFile("s1", d, "again"));
    run(store->abortFile("s2", a, "not mine"));
    EXPECT_EQ(record(saved.id()).revision(), revision) << "an ended or foreign transfer is left alone";

    EXPECT_PACK_FAILURE(run(store->reportFailure(saved.id(), "s2", "x")), "PERMISSION_DENIED",
                        "This record belongs to a different pack session.");
    EXPECT_PACK_FAILURE(run(store->reportFailure(QString(64, QLatin1Char('a')), "s1", "x")), "RECORD_NOT_FOUND", "Record not found.");
}

TEST_F(PackRecordReportsTest, EndsATransferThatHearsNothingForTwoMinutes)
{
    const PackRecord saved = saveRun("run-1");
    const QString transfer = begin(saved.id(), "report", 4);
    time.clock.advance(Millis(100000));
    chunk(transfer, 0, "ab");
    time.clock.advance(Millis(100000));
    EXPECT_EQ(record(saved.id()).reportState(), "writing") << "the chunk restarted the limit";
    time.clock.advance(Millis(20001));
    const PackRecord timedOut = record(saved.id());
    EXPECT_EQ(timedOut.reportState(), "failed");
    EXPECT_EQ(timedOut.reportError(), "REPORT_TIMEOUT");
    EXPECT_TRUE(reportFiles().isEmpty());
    EXPECT_PACK_FAILURE(chunk(transfer, 2, "cd"), "TRANSFER_NOT_FOUND", "Report transfer has ended.");
}

TEST_F(PackRecordReportsTest, EndingASessionEndsItsTransfersAndPendingReports)
{
    const PackRecord writing = saveRun("run-1");
    const PackRecord pending = saveRun("run-2");
    const PackRecord other = saveRun("run-3", true, "s2");
    const QString transfer = begin(writing.id(), "report", 4);
    const QString kept = begin(other.id(), "report", 0, "s2");
    PackRecordChanges changes(*store);
    run(store->endSession("s1"));
    for (const QString& id : {writing.id(), pending.id()}) {
        EXPECT_EQ(record(id).reportState(), "failed");
        EXPECT_EQ(record(id).reportError(), "REPORT_INTERRUPTED");
    }
    EXPECT_PACK_FAILURE(chunk(transfer, 0, "abcd"), "TRANSFER_NOT_FOUND", "Report transfer has ended.");
    EXPECT_EQ(reportFiles(), QStringList{"reports/" + other.id() + "/" + kept + ".tmp"});
    EXPECT_GE(changes.count, 2);
    const PackCleanupPreview preview = run(store->previewCleanup({}, {}));
    EXPECT_EQ(preview.candidates.size(), 2u) << "nothing holds the session's records any more";
    EXPECT_EQ(preview.busy, 1);
    run(store->finishFile("s2", kept));
    EXPECT_EQ(record(other.id()).reportState(), "ready");
}

TEST_F(PackRecordReportsTest, FailsInterruptedReportsAndRemovesOrphanFilesAtTheNextStart)
{
    const PackRecord done = saveRun("run-1");
    const QString finished = begin(done.id(), "report", 0);
    run(store->finishFile("s1", finished));
    const PackRecord writing = saveRun("run-2");
    const QString open = begin(writing.id(), "report", 4);
    chunk(open, 0, "ab");
    const PackRecord pending = saveRun("run-3");
    const PackRecord plain = saveRun("run-4", false);
    const qint64 writingRevision = record(writing.id()).revision();
    QFile foreign(folder + "/reports/" + done.id() + "/notes.txt");
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    ASSERT_TRUE(QFile::link(folder + "/reports/" + done.id() + "/" + finished + ".report", folder + "/reports/link"));

    // The process ends with the transfer still open.
    store.reset();
    makeStore();
    EXPECT_EQ(reportFiles().size(), 4) << "nothing is touched before the first operation";
    for (const QString& id : {writing.id(), pending.id()}) {
        const PackRecord r = record(id);
        EXPECT_EQ(r.reportState(), "failed");
        EXPECT_EQ(r.reportError(), "REPORT_INTERRUPTED");
    }
    EXPECT_EQ(record(writing.id()).revision(), writingRevision) << "the recovery leaves the revision alone";
    EXPECT_EQ(record(done.id()).reportState(), "ready");
    EXPECT_EQ(record(plain.id()).reportState(), "none");
    // The sweep follows the opening, after the first answers, on threads that virtual time
    // does not move: waited for on the real event loop.
    syncAwait(store->settle());
    EXPECT_EQ(reportFiles(), (QStringList{"reports/" + done.id() + "/" + finished + ".report", "reports/link"}))
        << "the temporary and the foreign file are gone; links stay";
    EXPECT_TRUE(QFileInfo(folder + "/reports/" + writing.id()).isDir()) << "folders stay";
    EXPECT_EQ(exported(done.id(), "report"), QByteArray());
}

// A records file that cannot be used goes aside with the report files of its records (a new
// file's start-up sweep would take them for orphans), and the store starts anew.
TEST_F(PackRecordReportsTest, ARecordsFileThatCannotBeUsedGoesAsideWithItsReports)
{
    const struct {
        const char* what;
        std::function<QByteArray(const QString&)> spoil;
        SetAsideFile::Reason reason;
    } cases[] = {
        {"cut short", [](const QString& path) { return damageFile(path, FileDamage::cutShort); }, SetAsideFile::Reason::damaged},
        {"overwritten", [](const QString& path) { return damageFile(path, FileDamage::overwritten); },
         SetAsideFile::Reason::damaged},
        {"another program's", [](const QString& path) {
             QFile::remove(path);
             return writeForeignDatabase(path);
         },
         SetAsideFile::Reason::foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        makeStore();
        const PackRecord done = saveRun("run-1");
        const QString transfer = begin(done.id(), "report", 2);
        chunk(transfer, 0, "ok");
        run(store->finishFile("s1", transfer));
        const QStringList reports = reportFiles();
        ASSERT_EQ(reports.size(), 1);
        store.reset();
        const QString path = folder + QStringLiteral("/records.db");
        const QByteArray spoilt = c.spoil(path);
        SetAsideFiles::instance().takeUntold();

        makeStore();
        EXPECT_EQ(run(store->stats()).recordCount, 0) << "a new records file";
        const std::vector<SetAsideFile> setAside = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(setAside.size(), 1u);
        EXPECT_EQ(setAside[0].reason, c.reason);
        EXPECT_EQ(fileBytes(setAside[0].setAsidePath), spoilt) << "kept as it was";
        const QString ending = setAside[0].setAsidePath.mid(path.size());
        EXPECT_EQ(fileBytes(folder + QStringLiteral("/reports") + ending + reports[0].mid(QStringLiteral("reports").size())),
                  "ok")
            << "its report file went with it";
        EXPECT_TRUE(reportFiles().isEmpty());
        EXPECT_EQ(saveRun("run-2").reportState(), "pending") << "the new file takes records";
    }
}

TEST_F(PackRecordReportsTest, TheStartUpCleanupNeverFollowsALinkOutOfItsFolder)
{
    const QString someId(64, QLatin1Char('a'));
    // Where each link sits in the store's folder; all lead to a folder of someone else's.
    const QString links[] = {QStringLiteral("reports"), QStringLiteral("reports/") + someId,
                             QStringLiteral("reports/") + someId + QStringLiteral("/inner")};
    for (const QString& link : links) {
        QTemporaryDir outside;
        QFile theirs(outside.filePath(QStringLiteral("theirs.txt")));
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
        theirs.close();
        QTemporaryDir storeDir;
        folder = storeDir.filePath(QStringLiteral("records"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + link).path()));
        ASSERT_TRUE(QFile::link(outside.path(), folder + QLatin1Char('/') + link));
        makeStore();
        saveRun("run-1");
        EXPECT_TRUE(theirs.exists()) << link.toStdString();
        store.reset();
    }
}

TEST_F(PackRecordReportsTest, ExportHoldsTheRecordAndChecksTheStoredFile)
{
    const PackRecord saved = saveRun("run-1");
    const QString transfer = begin(saved.id(), "report", 3);
    EXPECT_PACK_FAILURE(exported(saved.id(), "report"), "BUSY", "A report is being saved. Try exporting again shortly.");
    chunk(transfer, 0, "abc");
    const SqliteRow row = run(store->finishFile("s1", transfer));
    EXPECT_PACK_FAILURE(exported(QString(64, QLatin1Char('a')), "report"), "RECORD_NOT_FOUND", "Record not found.");
    EXPECT_PACK_FAILURE(exported(saved.id(), "missing"), "FILE_NOT_FOUND", "Report not found.");

    // While an export runs: no transfer begins, no cleanup deletes.
    AsyncOneShot<bool> dialog;
    bool started = false;
    PackRecordStore::ExportAction waiting = [&](PackRecord, PackRecordStore::ReportReader) -> QCoro::Task<bool> {
        started = true;
        const std::optional<bool> answer = co_await dialog.wait();
        co_return answer.value_or(false);
    };
    test_detail::Outcome<bool> outcome;
    auto exporting = test_detail::capture(store->withExport(saved.id(), waiting), &outcome);
    ASSERT_TRUE(time.clock.advanceUntil([&] { return started; }));
    EXPECT_PACK_FAILURE(begin(saved.id(), "other", 1), "BUSY", "This record is being exported. Retry the report save.");
    EXPECT_EQ(run(store->previewCleanup({}, saved.id())).busy, 1) << "the store is not locked meanwhile";
    dialog.resolve(true);
    ASSERT_TRUE(time.clock.advanceUntil([&] { return outcome.done; }));
    EXPECT_TRUE(test_detail::unwrap(outcome));
    EXPECT_EQ(run(store->previewCleanup({}, saved.id())).busy, 0);

    const QString stored = folder + "/reports/" + saved.id() + "/" + *row.text("storage_name");
    QFile file(stored);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abd");
    file.close();
    EXPECT_PACK_FAILURE(exported(saved.id(), "report"), "FILE_CORRUPT", "Saved report integrity check failed.");
    // Grown past its stored length: refused without reading it whole.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(PackRecordStore::kMaxReportBytes * 4));
    file.close();
    EXPECT_PACK_FAILURE(exported(saved.id(), "report"), "FILE_CORRUPT", "Saved report integrity check failed.");
    QFile::remove(stored);
    EXPECT_PACK_FAILURE(exported(saved.id(), "report"), "FILE_NOT_FOUND", "Saved report is unavailable.");
    // A pipe in its place would block the read for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(stored).constData(), 0600), 0);
    EXPECT_PACK_FAILURE(exported(saved.id(), "report"), "FILE_NOT_FOUND", "Saved report is unavailable.");
    EXPECT_EQ(record(saved.id()).files().size(), 1u) << "a failed export changes nothing";
}
