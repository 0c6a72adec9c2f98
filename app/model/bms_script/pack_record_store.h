#pragma once
// The run records of pack runs with their report files: "records.db" and the "reports"
// folder under the store folder, owned by this one object in this process. Every operation
// runs under one FIFO lock, in order of arrival; SQL runs on the SQLite worker with bound
// values; the work on one report file runs on the UI loop. The database is opened by the
// first operation that needs it; the sweep of the report folder follows once the first page
// is shown, in short steps on a thread of the pool and the worker. Other instances
// on the same folder (two sessions of one user) are told apart by a live lock per store in
// "owners": the reports in work of a live one are never swept or marked interrupted.
// Damage found in use sets the file aside with its reports, and the work runs again on a
// new file; so does a file replaced or removed in use, on whatever stands at its path then.
// A file that can only be read (a read-only disk) is listed, and refuses every save.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/async_mutex.h"
#include "core/json.h"
#include "core/live_lock.h"
#include "core/sqlite_value.h"
#include "model/bms_script/pack_record.h"
#include "model/bms_script/pack_record_package.h"

class SqliteDatabase;

class PackRecordStore : public QObject {
    Q_OBJECT
public:
    using FolderProvider = std::function<QString()>;
    // Deletes one record's report folder with everything in it; throws when it cannot.
    using FolderRemover = std::function<void(const QString& folder)>;
    // The checked bytes of one stored report file of the record, by file key.
    using ReportReader = std::function<QByteArray(const QString& fileKey)>;
    using ExportAction = std::function<QCoro::Task<bool>(PackRecord record, ReportReader reader)>;

    // Empty operations take the defaults: "pack_records" in the application-support
    // folder, and a recursive delete.
    explicit PackRecordStore(FolderProvider folder = {}, FolderRemover remover = {});
    ~PackRecordStore() override;

    // The process-wide store, created at first use and kept until the process ends.
    static PackRecordStore& instance();

    // The text under key: a text, not empty unless optional (where missing and null count
    // as empty), at most maxLength UTF-16 code units; else INVALID_ARGUMENT "Invalid <key>.".
    static QString stringParameter(const Json& map, const QString& key, int maxLength = 1024, bool optional = false);
    // SHA-256 of packageId, U+0000 and runId, in lower-case hexadecimal.
    static QString recordId(const QString& packageId, const QString& runId);

    // Stores one run's result; the same result saved again by the same session gives the
    // stored record back unchanged.
    QCoro::Task<PackRecord> save(PackRecordPackage package, QString sessionId, Json parameters);
    QCoro::Task<std::optional<PackRecord>> get(QString recordId);
    // At most kPageSize records, newest first, skipping offset; a set filter narrows by
    // pack, serial substring (case-sensitive), status and end time (start inclusive, end
    // exclusive).
    QCoro::Task<PackRecordPage> list(qint64 offset, std::optional<QString> packageId, QString serialSearch,
                                     std::optional<QString> status, std::optional<QDateTime> start,
                                     std::optional<QDateTime> end);
    // One row per pack with records: "package_id", "package_name" (the greatest stored name).
    // Read again only after a save or a deletion: the query reads an index of every record.
    QCoro::Task<SqliteRows> packages();
    QCoro::Task<PackRecordStats> stats();
    // One record, or those that ended before a time, or all; busy records are left out.
    QCoro::Task<PackCleanupPreview> previewCleanup(std::optional<QDateTime> before, std::optional<QString> recordId);
    // Deletes the preview's records that are neither busy nor changed since, then reclaims
    // the space. Single failures are collected, never thrown.
    QCoro::Task<PackCleanupResult> cleanup(PackCleanupPreview preview);

    // Report files travel as transfers: begin with the declared size, Base64 chunks in
    // order, finish (size and SHA-256 checked, file moved to its final name and recorded).
    QCoro::Task<QString> beginFile(QString sessionId, Json parameters);
    QCoro::Task<void> writeChunk(QString sessionId, QString transferId, qint64 offset, QString base64);
    // The new report_files row.
    QCoro::Task<SqliteRow> finishFile(QString sessionId, QString transferId);
    // Ends an open transfer of this session with message as the report error; an unknown
    // or ended transfer is left alone.
    QCoro::Task<void> abortFile(QString sessionId, QString transferId, QString message);
    QCoro::Task<void> reportFailure(QString recordId, QString sessionId, QString message);
    // Gives up the session's pending reports and open transfers: their records fail with
    // "REPORT_INTERRUPTED".
    QCoro::Task<void> endSession(QString sessionId);
    // Ends once every critical section queued before it has run: what the owner awaits before
    // it lets the store go (an ended session's clean-up may still be at work).
    QCoro::Task<void> settle();
    // Starts the sweep of the report folder that an opening leaves due (files of no record
    // that an ended process left): told once the first page is on the screen, as a walk
    // beside the first listing holds it up; settle() starts it too. Nothing when none is due.
    void sweepReports();
    // Runs action with the stored record and a report reader while the record is held
    // (no cleanup deletes it, no transfer begins on it); the lock is not held meanwhile.
    QCoro::Task<bool> withExport(QString recordId, ExportAction action);

    // The absolute store folder; empty until the database was opened.
    // (settle() also waits for the sweep that follows the opening.)
    const QString& directory() const { return _directory; }

    static constexpr int kPageSize = 20;
    static constexpr qint64 kMaxEnvelopeBytes = 1048576;
    static constexpr qint64 kMaxReportBytes = 33554432;
    static constexpr int kMaxChunkCharacters = 350000;
    static constexpr int kMaxTransfersPerSession = 4;
    static constexpr qint64 kTransferIdleMs = 120000;

Q_SIGNALS:
    // A record was added or deleted, a report state changed, a report file was completed,
    // a session ended or a cleanup ran. Emitted while the store's lock is held: a listener
    // must not wait for another store operation before it returns.
    void changed();
    // The sweep of the report folder after an opening has ended.
    void reportsSwept();

private:
    struct RecordTransfer;

    QCoro::Task<std::shared_ptr<SqliteDatabase>> _open();
    // Runs work on the worker with the open database; a file found damaged goes aside (the
    // user is told) and the work runs again on a new one.
    QCoro::Task<void> _run(std::function<void(SqliteDatabase&)> work);
    // Closes db when it is still the store's, with the transfers and pending reports of its
    // records; false when another took its place already.
    QCoro::Task<bool> _drop(std::shared_ptr<SqliteDatabase> db);
    QCoro::Task<void> _setAsideDamaged(std::shared_ptr<SqliteDatabase> damaged);
    // The file in use was replaced or removed: the user is told, and the next use opens
    // whatever stands at its path then (a new file where none does).
    QCoro::Task<void> _reopenMoved(std::shared_ptr<SqliteDatabase> moved);
    QCoro::Task<void> _sweepReports(std::shared_ptr<SqliteDatabase> db);
    QCoro::Task<std::optional<PackRecord>> _get(QString recordId);
    QCoro::Task<PackRecord> _ownRecord(QString recordId, QString sessionId);
    QString _recordDirectory(const QString& recordId) const;
    void _hold(const QString& recordId);
    void _release(const QString& recordId);
    void _dropPendingReport(const QString& recordId);
    void _startTimer(const QString& transferId);
    QCoro::Task<void> _expire(QString transferId, quint64 timerGeneration);
    QCoro::Task<void> _abort(QString transferId, QString error);
    QCoro::Task<void> _updateReport(QString recordId, QString state, std::optional<QString> error);
    RecordTransfer* _transfer(const QString& sessionId, const QString& transferId);
    QString _newTransferId(const QString& sessionId, const QString& recordId, const QString& fileKey);

    FolderProvider _folderProvider;
    FolderRemover _folderRemover;
    AsyncMutex _lock;
    QString _directory;
    std::shared_ptr<SqliteDatabase> _database;
    std::unique_ptr<LiveLock> _owner;
    bool _sweepDue = false;
    bool _sweeping = false;
    // Off after a file was replaced in use: see _open().
    bool _sweepNextOpening = true;
    // What lay in the store folder beside the database and the report folder at the opening.
    qint64 _besidesBytes = 0;
    // The packs as last read; dropped by every save and deletion, which alone change them.
    std::optional<SqliteRows> _packages;
    std::map<QString, int> _retained;
    std::map<QString, std::unique_ptr<RecordTransfer>> _transfers;
    std::map<QString, int> _exports;
    std::map<QString, QString> _pendingReports;
    qint64 _lastTransferMicros = 0;
};
