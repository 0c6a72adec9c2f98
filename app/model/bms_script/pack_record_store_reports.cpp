// The report-file operations of PackRecordStore: transfers, report states, exports.
#include <algorithm>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include "core/chosen_file.h"
#include "core/fire_and_forget.h"
#include "core/sqlite_database.h"
#include "core/sqlite_error.h"
#include "core/sqlite_worker.h"
#include <qcoro/qcorosignal.h>
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_record_store.h"
#include "model/bms_script/pack_record_transfer.h"
#include "model/bms_script/pack_request_context.h"

// Takes report files from a pack session in chunks, stores them on disk and tracks their state in
// the records table. beginFile opens a .tmp file and returns a transfer id, writeChunk appends to
// it in order, and finishFile renames it to .report and records it; abortFile, an idle time-out or
// endSession discards it instead. These hold _lock across their awaits, so the transfer map and
// the hold counts in _retained stay consistent between steps. withExport lets go of the lock while
// its action runs and relies on a hold and an _exports entry to keep new transfers off the record.
Q_DECLARE_LOGGING_CATEGORY(lcPackRecords)

namespace {
SqliteWorker& reportsWorker() { return SqliteWorker::instance(); }

PackHostException invalidReportArgument(const QString& message) { return PackHostException::invalidArgument(message); }
PackHostException reportsBusy(const QString& message) { return PackHostException(QStringLiteral("BUSY"), message); }
PackHostException transferEnded()
{
    return PackHostException(QStringLiteral("TRANSFER_NOT_FOUND"), QStringLiteral("Report transfer has ended."));
}

// Codes 0 to 31 count, so a tab or a line feed in a name is found.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20)
            return true;
    }
    return false;
}

// SHA-256 and size of a file as it lies on disk.
std::pair<QString, qint64> fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the report file " + path.toStdString() + ": " + file.errorString().toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device piece by piece, so a large report is not loaded into memory whole.
    if (!hash.addData(&file))
        throw std::runtime_error("cannot read the report file " + path.toStdString() + ": " + file.errorString().toStdString());
    return {QString::fromLatin1(hash.result().toHex()), file.size()};
}

} // namespace

// Destroyed here, where a transfer is a complete type.
PackRecordStore::~PackRecordStore()
{
    // Emptying the map destroys the QFile objects, which closes them; the .tmp files themselves
    // stay on disk.
    _transfers.clear();
    if (_database)
        reportsWorker().dispose(std::move(_database));
}

// Finds a transfer for the session that opened it. An unknown id and another session's id both
// give nullptr, so callers answer both alike. The map owns the result: the pointer is dead once
// the entry is erased, so use it under _lock.
PackRecordStore::RecordTransfer* PackRecordStore::_transfer(const QString& sessionId, const QString& transferId)
{
    const auto it = _transfers.find(transferId);
    if (it == _transfers.end() || it->second->sessionId != sessionId)
        return nullptr;
    return it->second.get();
}

QString PackRecordStore::_newTransferId(const QString& sessionId, const QString& recordId, const QString& fileKey)
{
    // Microseconds of wall time, kept increasing so that two transfers of one key never
    // share a storage name, however fast they follow each other.
    const qint64 micros = std::max(Clock::instance().nowUtc().toMSecsSinceEpoch() * 1000, _lastTransferMicros + 1);
    // Two calls at a clock reading of 5 ms get 5000 and then 5001, because the second takes the
    // last value plus one.
    _lastTransferMicros = micros;
    const QString text = sessionId + QLatin1Char(':') + recordId + QLatin1Char(':') + fileKey + QLatin1Char(':')
        + QString::number(micros);
    // The result is 64 hexadecimal digits, which can be used as a file name without escaping.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Loads the record and insists that the calling session created it. beginFile and reportFailure go
// through here before they change anything for the record.
QCoro::Task<PackRecord> PackRecordStore::_ownRecord(QString recordId, QString sessionId)
{
    std::optional<PackRecord> record = co_await _get(recordId);
    if (!record)
        throw PackHostException(QStringLiteral("RECORD_NOT_FOUND"), QStringLiteral("Record not found."));
    if (record->sourceSession() != sessionId)
        throw PackHostException(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("This record belongs to a different pack session."));
    co_return PackRecord(*record);
}

// Starts or restarts the idle limit of a transfer that must already be in the map, since at()
// throws otherwise. The callback carries the generation it was started with: if the timer of
// generation 1 fires just as a chunk raises the count to 2, _expire(…, 1) sees the mismatch and
// leaves the transfer alone.
void PackRecordStore::_startTimer(const QString& transferId)
{
    RecordTransfer& transfer = *_transfers.at(transferId);
    const quint64 generation = ++transfer.timerGeneration;
    transfer.timer = Clock::instance().schedule(Millis(kTransferIdleMs), [this, transferId, generation] {
        fireAndForget(_expire(transferId, generation), "report transfer time-out");
    });
}

QCoro::Task<void> PackRecordStore::_expire(QString transferId, quint64 timerGeneration)
{
    // The timer callback runs outside the lock, so the transfer may have been finished, aborted or
    // extended by the time the lock is granted. That is why it is looked up again below.
    auto guard = co_await _lock.lock();
    const auto it = _transfers.find(transferId);
    // A chunk accepted while this waited for the lock restarted the limit.
    if (it == _transfers.end() || it->second->timerGeneration != timerGeneration)
        co_return;
    try {
        co_await _abort(transferId, QStringLiteral("REPORT_TIMEOUT"));
    } catch (const std::exception& error) {
        qCWarning(lcPackRecords).noquote() << "could not mark a timed-out report as failed:" << error.what();
    }
}

// Writes a report state and its error to the record and raises the revision. Without an error it
// writes NULL, which clears the error of an earlier failure. The changed signal follows the write,
// so listeners that read the record find the new state.
QCoro::Task<void> PackRecordStore::_updateReport(QString recordId, QString state, std::optional<QString> error)
{
    SqliteValue errorValue = error ? SqliteValue(*error) : SqliteValue(nullptr);
    // The owner row may go only when nothing holds the record any longer. A caller giving up its
    // hold must therefore call _release before this method, as _abort does; otherwise the count
    // still includes that hold and the row stays.
    const bool ended = state != QLatin1String("writing") && !_retained.count(recordId);
    std::function<void(SqliteDatabase&)> job = [recordId, state, errorValue, ended](SqliteDatabase& db) {
        db.execute(QStringLiteral("UPDATE records SET revision = revision + 1, report_state = ?, report_error = ? WHERE id = ?"),
                   {state, errorValue, recordId});
        // A report that ended is no instance's any more.
        if (ended)
            db.execute(QStringLiteral("DELETE FROM report_owners WHERE record_id = ?"), {recordId});
    };
    co_await _run(std::move(job));
    Q_EMIT changed();
}

// Discards a transfer and marks its report as failed. The caller must hold _lock. An unknown id is
// ignored. If the database update throws, the transfer is already gone and its temporary file has
// been removed, so calling again with the same id does nothing.
QCoro::Task<void> PackRecordStore::_abort(QString transferId, QString error)
{
    const auto it = _transfers.find(transferId);
    if (it == _transfers.end())
        co_return;
    // Taken out of the map before the first await, so the entry is gone whatever the update below
    // does. The local pointer keeps the fields readable until the end.
    std::unique_ptr<RecordTransfer> transfer = std::move(it->second);
    _transfers.erase(it);
    transfer->timer.cancel();
    // Closed before removal because Windows does not delete a file that is still open.
    transfer->handle->close();
    QFile::remove(transfer->path);
    _release(transfer->recordId);
    co_await _updateReport(transfer->recordId, QStringLiteral("failed"), error);
}

// Opens a transfer and returns its id. The parameter, ownership and limit checks come first, so a
// refused request leaves no owner row, folder or file behind.
QCoro::Task<QString> PackRecordStore::beginFile(QString sessionId, Json parameters)
{
    auto guard = co_await _lock.lock();
    co_await _open();
    const QString recordId = stringParameter(parameters, QStringLiteral("recordId"));
    const PackRecord record = co_await _ownRecord(recordId, sessionId);
    // Counterpart of the check in withExport: a record is either being exported or being written,
    // never both.
    if (_exports.count(recordId))
        throw reportsBusy(QStringLiteral("This record is being exported. Retry the report save."));
    const QString fileKey = stringParameter(parameters, QStringLiteral("fileKey"), 128);
    const QString fileName = stringParameter(parameters, QStringLiteral("fileName"), 240);
    const QString mimeType = stringParameter(parameters, QStringLiteral("mimeType"), 200);
    // The name is stored as a plain file name, so path separators and the two directory names are
    // refused. The file on disk is named after the transfer id and not after this text.
    if (fileName == QLatin1String(".") || fileName == QLatin1String("..") || fileName.contains(QLatin1Char('/'))
        || fileName.contains(QLatin1Char('\\')) || hasControlCharacter(fileName) || hasControlCharacter(mimeType))
        throw invalidReportArgument(QStringLiteral("Invalid report filename or MIME type."));
    // Zero is allowed. Such a report takes no chunks, since writeChunk refuses empty ones, and can
    // be finished at once because 0 written equals 0 declared.
    const qint64 byteLength = packIntParameter(parameters, "byteLength", 0, kMaxReportBytes);
    int sessionTransfers = 0;
    // One pass serves two limits: a single open transfer per record and file key, whichever
    // session holds it, and a maximum number of open transfers per session across its records.
    for (const auto& [id, open] : _transfers) {
        if (open->recordId == recordId && open->fileKey == fileKey)
            throw reportsBusy(QStringLiteral("This report is already being written."));
        if (open->sessionId == sessionId)
            ++sessionTransfers;
    }
    if (sessionTransfers >= kMaxTransfersPerSession)
        throw reportsBusy(QStringLiteral("Too many report transfers."));

    const QString transferId = _newTransferId(sessionId, recordId, fileKey);
    const QString folder = _recordDirectory(recordId);
    // Claimed before its file exists: another instance's sweep leaves a live owner's files.
    if (_owner) {
        std::function<void(SqliteDatabase&)> claim = [recordId, owner = _owner->token()](SqliteDatabase& db) {
            db.execute(QStringLiteral("INSERT OR REPLACE INTO report_owners (record_id, owner) VALUES (?, ?)"), {recordId, owner});
        };
        co_await _run(std::move(claim));
    }
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the report folder " + folder.toStdString());
    auto transfer = std::make_unique<RecordTransfer>();
    transfer->recordId = recordId;
    transfer->sessionId = sessionId;
    transfer->fileKey = fileKey;
    transfer->fileName = fileName;
    transfer->mimeType = mimeType;
    transfer->byteLength = byteLength;
    transfer->path = QDir(folder).filePath(transferId + QStringLiteral(".tmp"));
    transfer->handle = std::make_unique<QFile>(transfer->path);
    if (!transfer->handle->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot create the report file " + transfer->path.toStdString() + ": "
                                 + transfer->handle->errorString().toStdString());

    // The transfer takes over the hold of a pending report.
    _hold(recordId);
    // The new hold is taken first, so the count cannot fall to zero between the two steps.
    _dropPendingReport(recordId);
    _transfers.emplace(transferId, std::move(transfer));
    // The time-out may fire while the update below is running. _expire then waits for the lock
    // held here, so it cannot remove the entry in the middle.
    _startTimer(transferId);
    try {
        co_await _updateReport(recordId, QStringLiteral("writing"), std::nullopt);
    } catch (...) {
        // The empty temporary file stays until the next start-up sweep.
        std::unique_ptr<RecordTransfer> failed = std::move(_transfers.at(transferId));
        // Undoes the map entry, timer and hold by hand instead of calling _abort, which would
        // write to the database that has just failed.
        _transfers.erase(transferId);
        failed->timer.cancel();
        failed->handle->close();
        _release(recordId);
        throw;
    }
    co_return transferId;
}

// Appends one chunk. The offset must equal the bytes accepted so far, so chunks can be neither
// skipped, repeated nor reordered. A refused chunk leaves the count and the idle timer as they
// were.
QCoro::Task<void> PackRecordStore::writeChunk(QString sessionId, QString transferId, qint64 offset, QString base64)
{
    auto guard = co_await _lock.lock();
    RecordTransfer* transfer = _transfer(sessionId, transferId);
    if (!transfer)
        throw transferEnded();
    // The length of the text is checked before it is decoded, which bounds the memory one chunk
    // can take.
    if (offset != transfer->written || base64.size() > kMaxChunkCharacters)
        throw invalidReportArgument(QStringLiteral("Invalid report chunk offset or size."));
    // Standard Base64 with its padding: whole groups of four characters. Qt's decoder also
    // takes text without padding and drops a dangling last character.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    bool ascii = true;
    for (const QChar c : base64)
        ascii = ascii && c.unicode() < 0x80;
    // The group rule in numbers: "TWE=" has four characters and gives two bytes, while "TWE" has
    // three and is refused although Qt would decode it.
    if (!ascii || base64.size() % 4 != 0 || !decoded)
        throw invalidReportArgument(QStringLiteral("Invalid base64 report chunk."));
    const QByteArray& bytes = *decoded;
    // With 5 bytes declared and 3 written, a chunk of 2 is accepted and one of 3 is refused, as 6
    // exceeds 5. Empty chunks are refused too, so they cannot be used to restart the timer.
    if (bytes.isEmpty() || transfer->written + bytes.size() > transfer->byteLength)
        throw invalidReportArgument(QStringLiteral("Report chunk exceeds declared size."));
    QFile& file = *transfer->handle;
    // QFile buffers its writes, so a full disk may show up only at the flush. Both must succeed
    // before the bytes count as written.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const std::string reason = file.errorString().toStdString();
        // Back to what was accepted, so that the same chunk can be sent again.
        file.resize(transfer->written);
        file.seek(transfer->written);
        throw std::runtime_error("cannot write the report file: " + reason);
    }
    // Counted only after the flush; finishFile compares this number with the declared length.
    transfer->written += bytes.size();
    _startTimer(transferId);
}

// Turns a complete transfer into a stored report and returns its database row. The transfer stays
// in the map until the transaction has succeeded, so after a failure the session can call this
// again with the same id.
QCoro::Task<SqliteRow> PackRecordStore::finishFile(QString sessionId, QString transferId)
{
    auto guard = co_await _lock.lock();
    RecordTransfer* transfer = _transfer(sessionId, transferId);
    if (!transfer)
        throw transferEnded();
    if (transfer->written != transfer->byteLength)
        throw invalidReportArgument(QStringLiteral("Report transfer is incomplete."));
    co_await _open();
    const QString recordId = transfer->recordId;
    const QString folder = _recordDirectory(recordId);
    const QString storageName = transferId + QStringLiteral(".report");
    const QString finalPath = QDir(folder).filePath(storageName);
    // On a repeated finish the handle is already closed, and this step is skipped.
    if (transfer->handle->isOpen()) {
        if (!transfer->handle->flush())
            throw std::runtime_error("cannot write the report file: " + transfer->handle->errorString().toStdString());
        transfer->handle->close();
    }
    // After a failed transaction the file already lies under its final name; a repeated
    // finish records what is there.
    const bool moved = !QFile::exists(transfer->path);
    // Size and hash come from the file on disk and not from the received chunks, so bytes lost on
    // the way are noticed before the row is written. withExport later checks against the same two
    // values.
    const auto [sha256, size] = fileDigest(moved ? finalPath : transfer->path);
    if (size != transfer->byteLength)
        throw std::runtime_error("the report file on disk does not hold the bytes written to it");
    if (!moved && !QFile::rename(transfer->path, finalPath))
        throw std::runtime_error("cannot move the report file to " + finalPath.toStdString());

    const std::optional<PackRecord> record = co_await _get(recordId);
    if (!record)
        throw PackHostException(QStringLiteral("RECORD_NOT_FOUND"), QStringLiteral("Record not found."));
    const SqliteRow* replaced = record->file(transfer->fileKey);
    // Copied now, because a report saved earlier under this key loses its row to the INSERT OR
    // REPLACE below, while its file still has to be deleted afterwards.
    const std::optional<QString> replacedName = replaced ? replaced->text(QStringLiteral("storage_name")) : std::nullopt;
    QString state = QStringLiteral("writing");
    // An error recorded on the record, for example by another of its transfers, outlasts the
    // success of this one.
    if (record->reportError())
        state = QStringLiteral("failed");
    else if (_retained.count(recordId) && _retained.at(recordId) == 1)
        state = QStringLiteral("ready");

    SqliteRow row;
    row.columns = {QStringLiteral("record_id"), QStringLiteral("file_key"),  QStringLiteral("storage_name"),
                   QStringLiteral("file_name"), QStringLiteral("mime_type"), QStringLiteral("byte_length"),
                   QStringLiteral("sha256")};
    row.values = {recordId, transfer->fileKey, storageName, transfer->fileName, transfer->mimeType, transfer->byteLength, sha256};
    // The hold of this transfer is still counted here, so 1 means that it is the last. With two
    // transfers open, the first to finish sees 2 and leaves the state at "writing"; the second
    // sees 1 and sets "ready".
    const bool lastHold = _retained.count(recordId) && _retained.at(recordId) == 1;
    std::function<void(SqliteDatabase&)> job = [row, state, recordId, lastHold](SqliteDatabase& db) {
        // File row, record state and owner row change together, so a failure part way leaves none
        // of them altered.
        db.transaction([&] {
            db.execute(QStringLiteral("INSERT OR REPLACE INTO report_files (record_id, file_key, storage_name, file_name, "
                                       "mime_type, byte_length, sha256) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                        row.values);
            db.execute(QStringLiteral("UPDATE records SET revision = revision + 1, report_state = ? WHERE id = ?"), {state, recordId});
            if (lastHold)
                db.execute(QStringLiteral("DELETE FROM report_owners WHERE record_id = ?"), {recordId});
        });
    };
    co_await _run(std::move(job));

    _transfers.erase(transferId);
    _release(recordId);
    // The old file is deleted only once the database no longer refers to it. The name comparison
    // keeps the file just recorded from being removed if the row already named it.
    if (replacedName && *replacedName != storageName)
        QFile::remove(QDir(folder).filePath(*replacedName));
    Q_EMIT changed();
    co_return row;
}

QCoro::Task<void> PackRecordStore::abortFile(QString sessionId, QString transferId, QString message)
{
    auto guard = co_await _lock.lock();
    // A transfer that has ended or belongs to another session is passed over without an error, so
    // aborting twice does no harm.
    if (_transfer(sessionId, transferId))
        co_await _abort(transferId, message);
}

// Marks a report as failed when the session gives it up outside a transfer. The pending hold is
// dropped before the update, so that _updateReport can also remove the owner row if no other hold
// remains.
QCoro::Task<void> PackRecordStore::reportFailure(QString recordId, QString sessionId, QString message)
{
    auto guard = co_await _lock.lock();
    co_await _ownRecord(recordId, sessionId);
    _dropPendingReport(recordId);
    co_await _updateReport(recordId, QStringLiteral("failed"), message);
}

QCoro::Task<void> PackRecordStore::settle()
{
    {
        // Taking the lock and letting it go at once waits out the operation that holds it.
        auto guard = co_await _lock.lock();
    }
    sweepReports();
    // The flag is tested again after the signal, so a sweep that has started meanwhile is waited
    // for as well.
    while (_sweeping)
        co_await qCoro(this, &PackRecordStore::reportsSwept);
}

// Ends what a session left open: its pending reports lose their holds, its transfers are aborted,
// and its records still marked "pending" in the database become "failed".
QCoro::Task<void> PackRecordStore::endSession(QString sessionId)
{
    auto guard = co_await _lock.lock();
    for (auto it = _pendingReports.begin(); it != _pendingReports.end();) {
        if (it->second == sessionId) {
            const QString recordId = it->first;
            it = _pendingReports.erase(it);
            _release(recordId);
        } else {
            ++it;
        }
    }
    // The ids are collected first because _abort erases from _transfers, which would invalidate
    // the iterator of a loop over the map.
    std::vector<QString> open;
    for (const auto& [id, transfer] : _transfers) {
        if (transfer->sessionId == sessionId)
            open.push_back(id);
    }
    for (const QString& transferId : open) {
        // Caught for each transfer, so that one failed update does not keep the others from being
        // closed.
        try {
            co_await _abort(transferId, QStringLiteral("REPORT_INTERRUPTED"));
        } catch (const std::exception& error) {
            qCWarning(lcPackRecords).noquote() << "could not mark an interrupted report as failed:" << error.what();
        }
    }
    if (!_database)
        co_return;
    // The job shares ownership of the connection, which keeps it alive while the worker uses it.
    std::shared_ptr<SqliteDatabase> db = _database;
    auto job = [db, sessionId] {
        db->execute(QStringLiteral("UPDATE records SET revision = revision + 1, report_state = 'failed', "
                                   "report_error = 'REPORT_INTERRUPTED' WHERE source_session = ? AND report_state = 'pending'"),
                    {sessionId});
    };
    co_await reportsWorker().run<void>(std::move(job));
    Q_EMIT changed();
}

// Runs an action on a record with a reader for its report files. The lock covers just the entry
// and exit steps, so a slow export does not block the store; in between, the hold and the _exports
// count mark the record as in use.
QCoro::Task<bool> PackRecordStore::withExport(QString recordId, ExportAction action)
{
    std::optional<PackRecord> record;
    QString folder;
    {
        auto guard = co_await _lock.lock();
        record = co_await _get(recordId);
        if (!record)
            throw PackHostException(QStringLiteral("RECORD_NOT_FOUND"), QStringLiteral("Record not found."));
        for (const auto& [id, transfer] : _transfers) {
            if (transfer->recordId == recordId)
                throw reportsBusy(QStringLiteral("A report is being saved. Try exporting again shortly."));
        }
        folder = _recordDirectory(recordId);
        _hold(recordId);
        // A count and not a flag, since several exports of one record may overlap; the entry goes
        // when the last one ends.
        ++_exports[recordId];
    }
    const PackRecord held = *record;
    // The reader captures copies of the record and folder, so it needs no lock and does not touch
    // the store's members.
    ReportReader reader = [held, folder](const QString& fileKey) {
        const SqliteRow* row = held.file(fileKey);
        if (!row)
            throw PackHostException(QStringLiteral("FILE_NOT_FOUND"), QStringLiteral("Report not found."));
        const QString path = QDir(folder).filePath(row->text(QStringLiteral("storage_name")).value_or(QString()));
        const qint64 stored = std::clamp<qint64>(row->integer(QStringLiteral("byte_length")).value_or(0), 0, kMaxReportBytes);
        QByteArray bytes;
        try {
            // More than the stored length is read as a broken file, never held whole.
            bytes = ChosenFile::read(path, stored);
        } catch (const ChosenFileError& error) {
            if (error.kind == ChosenFileError::Kind::tooLarge)
                throw PackHostException(QStringLiteral("FILE_CORRUPT"), QStringLiteral("Saved report integrity check failed."));
            throw PackHostException(QStringLiteral("FILE_NOT_FOUND"), QStringLiteral("Saved report is unavailable."));
        }
        const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // A missing length or hash in the row compares unequal to any value and is therefore
        // reported as corrupt.
        if (qint64(bytes.size()) != row->integer(QStringLiteral("byte_length")) || sha256 != row->text(QStringLiteral("sha256")))
            throw PackHostException(QStringLiteral("FILE_CORRUPT"), QStringLiteral("Saved report integrity check failed."));
        return bytes;
    };
    std::exception_ptr failure;
    bool result = false;
    try {
        result = co_await action(held, reader);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch block, and the
        // clean-up has to await the lock.
        failure = std::current_exception();
    }
    {
        auto guard = co_await _lock.lock();
        _release(recordId);
        const auto it = _exports.find(recordId);
        if (it != _exports.end() && --it->second <= 0)
            _exports.erase(it);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}
