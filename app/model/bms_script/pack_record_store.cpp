#include "model/bms_script/pack_record_store.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

#include "core/background_job.h"
#include "core/clock.h"
#include "core/fire_and_forget.h"
#include "core/freed_memory.h"
#include "core/live_lock.h"
#include "core/set_aside_files.h"
#include "generated/app_localizations.h"
#include "core/sqlite_database.h"
#include "core/sqlite_error.h"
#include "core/file_reason.h"
#include "core/sqlite_open_or_set_aside.h"
#include "core/sqlite_worker.h"
#include "model/bms_script/pack_canonical_json.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_record_schema.h"
#include "model/bms_script/pack_record_transfer.h"
#include "model/bms_script/pack_timestamp.h"

Q_LOGGING_CATEGORY(lcPackRecords, "quorvane.pack.records")

// Every worker job is a named lambda: g++ 12 destroys a lambda temporary written inside a
// co_await expression twice (see docs/DEVELOPING.md).
namespace {
const QString kRecordColumns = QStringLiteral(
    "id, package_id, package_name, source_session, run_id, serial, status, ended_at, saved_at, envelope, "
    "fingerprint, revision, report_state, report_error");
const QString kFileColumns = QStringLiteral("record_id, file_key, storage_name, file_name, mime_type, byte_length, sha256");

SqliteWorker& worker() { return SqliteWorker::instance(); }

PackHostException invalidRecordArgument(const QString& message) { return PackHostException::invalidArgument(message); }

const Json* member(const Json& map, const QString& key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(toStd(key));
    return it == map.end() ? nullptr : &*it;
}

SqliteRows readFiles(SqliteDatabase& db, const QString& recordId)
{
    return db.query(QStringLiteral("SELECT ") + kFileColumns + QStringLiteral(" FROM report_files WHERE record_id = ? ORDER BY file_key"),
                    {recordId});
}

std::optional<PackRecord> readStoredRecord(SqliteDatabase& db, const QString& id)
{
    SqliteRows rows = db.query(QStringLiteral("SELECT ") + kRecordColumns + QStringLiteral(" FROM records WHERE id = ?"), {id});
    if (rows.empty())
        return std::nullopt;
    return PackRecord(std::move(rows.front()), readFiles(db, id));
}

// The store's database with its journals, as the disk has them now.
qint64 databaseBytes(const QString& directory)
{
    namespace fs = std::filesystem;
    const QString path = QDir(directory).filePath(QStringLiteral("records.db"));
    qint64 total = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        std::error_code ec;
        const fs::path file((path + suffix).toStdString());
        if (fs::is_regular_file(fs::symlink_status(file, ec))) {
            const auto size = fs::file_size(file, ec);
            if (!ec)
                total += qint64(size);
        }
    }
    return total;
}

bool isDatabaseFile(const QString& directory, const QString& path)
{
    const QString database = QDir(directory).filePath(QStringLiteral("records.db"));
    return path == database || path == database + QStringLiteral("-journal") || path == database + QStringLiteral("-wal")
        || path == database + QStringLiteral("-shm");
}

// The report folder of a record below the store folder; throws for an id that is no record
// id or a path that would leave the folder.
QString reportFolderOf(const QString& directory, const QString& recordId)
{
    // Checked by hand rather than by a shared pattern: the sweep calls this on the worker.
    const bool valid = recordId.size() == 64 && std::all_of(recordId.begin(), recordId.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
    if (!valid)
        throw invalidRecordArgument(QStringLiteral("Invalid record ID."));
    const QString folder = QDir::cleanPath(directory + QStringLiteral("/reports/") + recordId);
    if (directory.isEmpty() || !folder.startsWith(directory + QLatin1Char('/')))
        throw invalidRecordArgument(QStringLiteral("Invalid report path."));
    return folder;
}

// The bytes of the regular files outside "reports" other than the database (what lay beside
// it, such as files set aside), which the store counts as they are.
qint64 bytesBeside(const QString& directory)
{
    namespace fs = std::filesystem;
    const fs::path reportsRoot(QDir(directory).filePath(QStringLiteral("reports")).toStdString());
    qint64 besides = 0;
    // Links to folders are not followed (the iterator's default); links to files are skipped.
    for (auto it = fs::recursive_directory_iterator(fs::path(directory.toStdString()));
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == reportsRoot) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        if (!isDatabaseFile(directory, QDir::cleanPath(QString::fromStdString(it->path().string()))))
            besides += qint64(it->file_size());
    }
    return besides;
}

// The names of what lies in "reports" (the records' folders, and what else lies there); none
// when the folder is a link, which leads out of the store: what lies there is not ours to
// sweep.
std::vector<QString> reportEntriesUnder(const QString& directory)
{
    namespace fs = std::filesystem;
    const QString reports = QDir(directory).filePath(QStringLiteral("reports"));
    const fs::path reportsRoot(reports.toStdString());
    std::error_code ec;
    std::vector<QString> names;
    if (!fs::is_directory(fs::symlink_status(reportsRoot, ec))) {
        if (fs::exists(fs::symlink_status(reportsRoot, ec)))
            qCWarning(lcPackRecords).noquote() << "report folder is a link; no orphan files removed:" << reports;
        return names;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(reportsRoot))
        names.push_back(QString::fromStdString(entry.path().filename().string()));
    return names;
}

// Every regular file below the named entries of "reports" (folders and links are never
// touched).
std::vector<QString> reportFilesIn(const QString& directory, const std::vector<QString>& names)
{
    namespace fs = std::filesystem;
    const QString reports = QDir(directory).filePath(QStringLiteral("reports"));
    std::vector<QString> files;
    for (const QString& name : names) {
        const fs::path path((reports + QLatin1Char('/') + name).toStdString());
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (fs::is_regular_file(status)) {
            files.push_back(QDir::cleanPath(QString::fromStdString(path.string())));
        } else if (fs::is_directory(status)) {
            for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it) {
                if (!it->is_symlink() && it->is_regular_file())
                    files.push_back(QDir::cleanPath(QString::fromStdString(it->path().string())));
            }
        }
    }
    return files;
}

// The record folders one step of the sweep looks at: a step's walk, its rows and its
// removals stay short beside the listing that the worker and the pool serve meanwhile.
constexpr std::size_t kSweepStep = 200;

// The sweep's file work on a thread of the pool: it grows with the reports, and the SQLite
// worker serves the listing meanwhile.
QCoro::Task<void> onPool(std::function<void()> work)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work] {
        try {
            work();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    co_await future;
    // A failure stored in the promise comes out here.
    future.waitForFinished();
}

// The live owners' tokens as one bound value, for "IN (SELECT value FROM json_each(?))".
QString tokenList(const QStringList& tokens)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(tokens)).toJson(QJsonDocument::Compact));
}

std::set<QString> heldRecords(SqliteDatabase& db, const QString& owners)
{
    std::set<QString> held;
    const SqliteRows rows = db.query(QStringLiteral("SELECT record_id FROM report_owners WHERE owner IN (SELECT value FROM json_each(?))"),
                                     {tokenList(LiveLock::heldTokens(owners))});
    for (const SqliteRow& row : rows)
        held.insert(row.text(QStringLiteral("record_id")).value_or(QString()));
    return held;
}

// Removes the files of found that no file row names and no live instance holds (its
// records in work: busy here, owned by a live lock anywhere). The rows are read after the
// walk: a file that a row names by then stays.
void removeOrphans(const QString& directory, const std::vector<QString>& found, const SqliteRows& fileRows,
                   const std::set<QString>& busy, const std::set<QString>& held)
{
    std::set<QString> named;
    for (const SqliteRow& row : fileRows) {
        const std::optional<QString> id = row.text(QStringLiteral("record_id"));
        const std::optional<QString> name = row.text(QStringLiteral("storage_name"));
        if (!id || !name)
            continue;
        try {
            named.insert(QDir::cleanPath(reportFolderOf(directory, *id) + QLatin1Char('/') + *name));
        } catch (const PackHostException&) {
            // A row with a malformed id names no file of ours: nothing to keep for it.
        }
    }
    const QString reports = QDir(directory).filePath(QStringLiteral("reports")) + QLatin1Char('/');
    for (const QString& path : found) {
        const QString recordId = path.mid(reports.size()).section(QLatin1Char('/'), 0, 0);
        if (named.count(path) || busy.count(recordId) || held.count(recordId))
            continue;
        std::error_code ec;
        if (std::filesystem::remove(std::filesystem::path(path.toStdString()), ec))
            qCInfo(lcPackRecords).noquote() << "removed report file without a record:" << path;
    }
}

QString ownersFolder(const QString& directory) { return QDir(directory).filePath(QStringLiteral("owners")); }

// The faults of the file and the disk (as opposed to a statement's own): told to the user.
bool isFileFault(int sqliteCode)
{
    switch (sqliteCode & 0xff) {
    case 3: // SQLITE_PERM
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
    case 8: // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 13: // SQLITE_FULL
    case 14: // SQLITE_CANTOPEN
    case 15: // SQLITE_PROTOCOL
        return true;
    default:
        return false;
    }
}

// SQLITE_READONLY_DBMOVED: the file was renamed or removed under the open connection.
constexpr int kDatabaseMoved = 8 | (4 << 8);

// Why the run records cannot be used, in the user's language, naming the file that refuses
// them; SQLite's own English text goes to the log only.
std::runtime_error lockOut(const QString& path, int sqliteCode)
{
    QString file;
    const QString reason = FileReason::ofDatabase(path, sqliteCode, &file);
    return std::runtime_error(tr2("The run records cannot be used: %1. File: %2", "无法使用运行记录：%1。文件：%2")
                                  .arg(reason, QDir::toNativeSeparators(file))
                                  .toStdString());
}

// A serial search sorts its matches by themselves while they are at most this many per row
// the page reaches (offset and page); past it, the listing's own order finds them sooner
// (its index rows are some five times the serial index's).
constexpr qint64 kSortedSerialMatchesPerRow = 5;

qint64 recordTotalOf(SqliteDatabase& db, const QString& sql, const SqliteParams& params = {})
{
    return std::get<qint64>(db.query(sql, params).front().values[0]);
}

qint64 epochMs(const std::optional<QDateTime>& time) { return time->toMSecsSinceEpoch(); }

QString hexSha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
} // namespace

PackRecordStore::PackRecordStore(FolderProvider folder, FolderRemover remover)
    : _folderProvider(std::move(folder)), _folderRemover(std::move(remover))
{
    if (!_folderProvider) {
        _folderProvider = [] {
            const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            return support.isEmpty() ? QString() : QDir(support).filePath(QStringLiteral("pack_records"));
        };
    }
    if (!_folderRemover) {
        _folderRemover = [](const QString& folder) {
            std::filesystem::remove_all(std::filesystem::path(folder.toStdString()));
        };
    }
}

PackRecordStore& PackRecordStore::instance()
{
    static PackRecordStore* store = new PackRecordStore();
    return *store;
}

QString PackRecordStore::stringParameter(const Json& map, const QString& key, int maxLength, bool optional)
{
    const Json* value = member(map, key);
    const PackHostException error = invalidRecordArgument(QStringLiteral("Invalid ") + key + QLatin1Char('.'));
    if (!value || value->is_null()) {
        if (optional)
            return QString();
        throw error;
    }
    if (!value->is_string())
        throw error;
    const QString text = fromStd(value->get<std::string>());
    if ((text.isEmpty() && !optional) || text.size() > maxLength)
        throw error;
    return text;
}

QString PackRecordStore::recordId(const QString& packageId, const QString& runId)
{
    QByteArray bytes = packageId.toUtf8();
    bytes.append('\0');
    bytes.append(runId.toUtf8());
    return hexSha256(bytes);
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> PackRecordStore::_open()
{
    if (_database)
        co_return std::shared_ptr<SqliteDatabase>(_database);
    const QString provided = _folderProvider();
    if (provided.isEmpty())
        throw std::runtime_error(tr2("The run records cannot be used: there is no folder for them.", "无法使用运行记录：没有可存放它们的文件夹。")
                                     .toStdString());
    const QString folder = QDir::cleanPath(QDir(provided).absolutePath());
    const QString path = QDir(folder).filePath(QStringLiteral("records.db"));
    if (!QDir().mkpath(folder)) {
        qCWarning(lcPackRecords).noquote() << "cannot create the pack run-record folder" << folder;
        throw lockOut(path, 0);
    }
    _directory = folder;
    const QString owners = ownersFolder(folder);
    // This instance's lock, which tells the others that its reports in work are not theirs.
    if (!_owner && !(_owner = LiveLock::take(owners)))
        qCWarning(lcPackRecords).noquote() << "no live lock in" << owners << "; another instance may take this one's reports for left over";
    struct Opened {
        std::shared_ptr<SqliteDatabase> db;
        qint64 besides = 0;
    };
    // The report files are swept after the opening (_sweepReports): the walk grows with them.
    std::function<Opened()> openJob = [path, folder, owners] {
        SqliteOpenOptions options;
        options.readWhereUnwritable = true;
        Opened opened{SqliteDatabase::open(path, PackRecordSchema::tables(), options), 0};
        PackRecordSchema::complete(*opened.db);
        // A file that can only be read is listed as it is: nothing in it is marked or made.
        if (opened.db->readOnly()) {
            opened.besides = bytesBeside(folder);
            return opened;
        }
        // What a gone process left half done cannot be finished any more; what a live one
        // (this one or another instance on the same folder) holds is its own.
        const QString live = tokenList(LiveLock::heldTokens(owners));
        opened.db->execute(QStringLiteral("UPDATE records SET report_state = 'failed', report_error = 'REPORT_INTERRUPTED' "
                                          "WHERE report_state IN ('pending', 'writing') AND id NOT IN (SELECT record_id FROM "
                                          "report_owners WHERE owner IN (SELECT value FROM json_each(?)))"),
                           {live});
        opened.db->execute(QStringLiteral("DELETE FROM report_owners WHERE owner NOT IN (SELECT value FROM json_each(?))"), {live});
        const QString reports = QDir(folder).filePath(QStringLiteral("reports"));
        if (!QFileInfo(reports).isSymLink() && !QDir().mkpath(reports))
            throw std::runtime_error("cannot create the report folder " + reports.toStdString());
        opened.besides = bytesBeside(folder);
        return opened;
    };
    // The report files belong to the records of their file: they go aside with it, or the
    // new file's sweep would take them for orphans.
    const QStringList companions{QDir(folder).filePath(QStringLiteral("reports"))};
    Opened opened;
    try {
        opened = co_await openOrSetAside(path, std::move(openJob), companions);
    } catch (const SqliteError& error) {
        qCWarning(lcPackRecords).noquote() << "cannot open the run records:" << error.what();
        // Left as it is (a pipe, a device behind a link, another user's): told once a run.
        QString file;
        const QString reason = FileReason::ofDatabase(path, error.code(), &file);
        SetAsideFiles::instance().leftInPlaceOnce(file, SetAsideFile::Reason::notOpened, reason);
        throw lockOut(path, error.code());
    }
    _besidesBytes = opened.besides;
    _database = std::move(opened.db);
    if (_database->readOnly()) {
        _sweepDue = false;
        SetAsideFiles::instance().leftInPlaceOnce(path, SetAsideFile::Reason::readOnly, FileReason::ofDatabase(path, 8));
        co_return std::shared_ptr<SqliteDatabase>(_database);
    }
    // The report files are swept once the first page is shown (sweepReports()). A file put in
    // the place of the one in use may be an older copy: the report files of what it lacks stay
    // until the next start, when it is the store's file.
    _sweepDue = std::exchange(_sweepNextOpening, true);
    co_return std::shared_ptr<SqliteDatabase>(_database);
}

void PackRecordStore::sweepReports()
{
    if (!_sweepDue || !_database)
        return;
    _sweepDue = false;
    _sweeping = true;
    fireAndForget(_sweepReports(_database), "run-record report sweep");
}

QCoro::Task<void> PackRecordStore::_sweepReports(std::shared_ptr<SqliteDatabase> db)
{
    const QPointer<PackRecordStore> self(this);
    const QString directory = _directory;
    const QString owners = ownersFolder(directory);
    try {
        std::vector<QString> entries;
        std::function<void()> list = [&entries, directory] { entries = reportEntriesUnder(directory); };
        co_await onPool(std::move(list));
        for (std::size_t from = 0; self && from < entries.size(); from += kSweepStep) {
            const std::vector<QString> names(entries.begin() + std::ptrdiff_t(from),
                                             entries.begin() + std::ptrdiff_t(std::min(entries.size(), from + kSweepStep)));
            std::vector<QString> found;
            std::function<void()> walk = [&found, &names, directory] { found = reportFilesIn(directory, names); };
            co_await onPool(std::move(walk));
            if (!self)
                co_return;
            // The records this instance has in work now; a transfer begun later writes a
            // file the walk did not see.
            std::set<QString> busy;
            for (const auto& [id, count] : _retained)
                busy.insert(id);
            SqliteRows fileRows;
            std::set<QString> held;
            QStringList ids;
            for (const QString& name : names)
                ids << name;
            auto read = [db, owners, ids, &fileRows, &held] {
                fileRows = db->query(QStringLiteral("SELECT record_id, storage_name FROM report_files "
                                                    "WHERE record_id IN (SELECT value FROM json_each(?))"),
                                     {tokenList(ids)});
                held = heldRecords(*db, owners);
            };
            co_await worker().run<void>(std::move(read));
            std::function<void()> remove = [&] { removeOrphans(directory, found, fileRows, busy, held); };
            co_await onPool(std::move(remove));
        }
    } catch (const std::exception& error) {
        qCWarning(lcPackRecords).noquote() << "the report files were not swept:" << error.what();
    }
    if (!self)
        co_return;
    _sweeping = false;
    Q_EMIT reportsSwept();
}

QCoro::Task<void> PackRecordStore::_run(std::function<void(SqliteDatabase&)> work)
{
    std::shared_ptr<SqliteDatabase> db = co_await _open();
    // A read of a file renamed away still succeeds, on what nobody can find any more.
    if (!db->stillAtPath()) {
        qCWarning(lcPackRecords).noquote() << "run-record database replaced or removed in use:" << db->path();
        co_await _reopenMoved(db);
        db = co_await _open();
    }
    bool moved = false;
    try {
        std::function<void()> job = [db, work] { work(*db); };
        co_await worker().run<void>(std::move(job));
        co_return;
    } catch (const SqliteError& error) {
        if (error.fileFault() == SqliteFileFault::damaged) {
            // Damage the opening could not see: the file goes aside as one found damaged
            // there, and a new file takes this work.
            qCWarning(lcPackRecords).noquote() << "run-record database found damaged in use:" << error.what();
        } else if (error.code() == kDatabaseMoved || !db->stillAtPath()) {
            // Another file renamed over it, or it went with its folder: the connection writes
            // to a file nobody can find any more. The one at its place now takes this work.
            qCWarning(lcPackRecords).noquote() << "run-record database replaced or removed in use:" << error.what();
            moved = true;
        } else if (isFileFault(error.code())) {
            qCWarning(lcPackRecords).noquote() << "run-record database cannot be used:" << error.what();
            throw lockOut(db->path(), db->readOnly() ? 8 : error.code());
        } else {
            throw;
        }
    }
    if (moved)
        co_await _reopenMoved(std::move(db));
    else
        co_await _setAsideDamaged(std::move(db));
    std::shared_ptr<SqliteDatabase> fresh = co_await _open();
    std::function<void()> again = [fresh, work] { work(*fresh); };
    co_await worker().run<void>(std::move(again));
}

QCoro::Task<bool> PackRecordStore::_drop(std::shared_ptr<SqliteDatabase> db)
{
    if (_database != db)
        co_return false;
    _database.reset();
    std::function<void()> close = [db = std::move(db)]() mutable { db.reset(); };
    co_await worker().run<void>(std::move(close));
    // The reports in work belong to the records of the file that went: they are not in the
    // one that follows. Exports keep their holds until they end.
    for (auto& [id, transfer] : _transfers) {
        transfer->timer.cancel();
        transfer->handle->close();
    }
    _transfers.clear();
    _pendingReports.clear();
    _retained = _exports;
    _packages.reset();
    co_return true;
}

QCoro::Task<void> PackRecordStore::_setAsideDamaged(std::shared_ptr<SqliteDatabase> damaged)
{
    const QString path = damaged->path();
    // Another live instance on the folder has the file open: moved, it would go on writing
    // to a file set aside while this one starts another. The file is left to it.
    QStringList others = LiveLock::heldTokens(ownersFolder(_directory));
    if (_owner)
        others.removeAll(_owner->token());
    if (!others.isEmpty()) {
        co_await _drop(std::move(damaged));
        const QString reason = tr2("it is damaged, and another instance of this program still uses it",
                                   "文件已损坏，且本程序的另一个实例仍在使用它");
        SetAsideFiles::instance().leftInPlaceOnce(path, SetAsideFile::Reason::notOpened, reason);
        throw std::runtime_error(tr2("The run records cannot be used: %1. File: %2", "无法使用运行记录：%1。文件：%2")
                                     .arg(reason, QDir::toNativeSeparators(path))
                                     .toStdString());
    }
    if (!co_await _drop(std::move(damaged)))
        co_return;
    SetAsideFiles::instance().setAside(path, SetAsideFile::Reason::damaged,
                                       {QDir(_directory).filePath(QStringLiteral("reports")), path + QStringLiteral("-journal"),
                                        path + QStringLiteral("-wal"), path + QStringLiteral("-shm")});
    Q_EMIT changed();
}

QCoro::Task<void> PackRecordStore::_reopenMoved(std::shared_ptr<SqliteDatabase> moved)
{
    const QString path = moved->path();
    if (!co_await _drop(std::move(moved)))
        co_return;
    _sweepNextOpening = false;
    const QString cause = QFileInfo::exists(path) ? tr2("another file was put in its place", "另一个文件替换了它")
                                                  : tr2("it was removed, or its folder was", "它或其所在文件夹已被删除");
    SetAsideFiles::instance().leftInPlace(path, SetAsideFile::Reason::reopened, cause);
    Q_EMIT changed();
}

QString PackRecordStore::_recordDirectory(const QString& recordId) const { return reportFolderOf(_directory, recordId); }

QCoro::Task<std::optional<PackRecord>> PackRecordStore::_get(QString recordId)
{
    std::optional<PackRecord> record;
    std::function<void(SqliteDatabase&)> job = [&record, recordId](SqliteDatabase& db) { record = readStoredRecord(db, recordId); };
    co_await _run(std::move(job));
    co_return record;
}

void PackRecordStore::_hold(const QString& recordId) { ++_retained[recordId]; }

void PackRecordStore::_release(const QString& recordId)
{
    const auto it = _retained.find(recordId);
    if (it != _retained.end() && --it->second <= 0)
        _retained.erase(it);
}

void PackRecordStore::_dropPendingReport(const QString& recordId)
{
    if (_pendingReports.erase(recordId))
        _release(recordId);
}

namespace {
Json* ownMember(Json& map, const QString& key) { return const_cast<Json*>(member(map, key)); }

// What a save stores besides the row's own columns.
struct PreparedRecord {
    QString runId;
    QString serial;
    QString status;
    qint64 endedAt = 0;
    bool withReport = false;
    std::string canonical; // the envelope
};

// A record's checks and its envelope as canonical JSON, from the parameters of its save
// (the page's, moved in: their tree goes into the envelope without a copy).
PreparedRecord prepareRecord(const PackRecordPackage& package, Json parameters)
{
    using Store = PackRecordStore;
    const QString runId = Store::stringParameter(parameters, QStringLiteral("runId"));
    Json* summary = ownMember(parameters, QStringLiteral("summary"));
    Json* data = ownMember(parameters, QStringLiteral("data"));
    Json* config = ownMember(parameters, QStringLiteral("config"));
    const Json* schemaVersion = member(parameters, QStringLiteral("schemaVersion"));
    const Json* reportExpected = member(parameters, QStringLiteral("reportExpected"));
    // Non-negative integers arrive unsigned: 0 must be refused as well as negatives.
    const bool schemaOk = schemaVersion && schemaVersion->is_number_integer()
        && (schemaVersion->is_number_unsigned() ? schemaVersion->get<quint64>() >= 1 : schemaVersion->get<qint64>() >= 1);
    if (!summary || !summary->is_object() || !data || !data->is_object() || !config || !config->is_object() || !schemaOk
        || (reportExpected && !reportExpected->is_null() && !reportExpected->is_boolean()))
        throw invalidRecordArgument(QStringLiteral("Expected summary, config, data and schemaVersion."));
    const bool withReport = reportExpected && reportExpected->is_boolean() && reportExpected->get<bool>();

    const QString status = Store::stringParameter(*summary, QStringLiteral("status"));
    static const QStringList finalStatuses{QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("error"),
                                           QStringLiteral("cancelled")};
    if (!finalStatuses.contains(status))
        throw invalidRecordArgument(QStringLiteral("Expected a final test status."));

    const QString startedText = Store::stringParameter(*summary, QStringLiteral("startedAt"));
    const QString finishedText = Store::stringParameter(*summary, QStringLiteral("finishedAt"));
    const std::optional<qint64> started = PackTimestamp::parseMicros(startedText);
    const std::optional<qint64> finished = PackTimestamp::parseMicros(finishedText);
    if (!started || !finished || *finished < *started)
        throw invalidRecordArgument(QStringLiteral("Invalid test timestamps."));

    const QString serial = Store::stringParameter(*summary, QStringLiteral("serialNumber"), 1024, true);
    Store::stringParameter(*summary, QStringLiteral("operator"), 1024, true);
    Store::stringParameter(*summary, QStringLiteral("batch"), 1024, true);

    Json normalised = std::move(*summary);
    normalised["startedAt"] = toStd(PackTimestamp::formatUtc(*started));
    normalised["finishedAt"] = toStd(PackTimestamp::formatUtc(*finished));
    const Json envelope{{"formatVersion", 1},
                        {"runId", toStd(runId)},
                        {"package",
                         {{"id", toStd(package.packageId)},
                          {"name", toStd(package.displayName)},
                          {"version", toStd(package.packageVersion)},
                          {"bodyHash", toStd(package.bodyHash)},
                          {"sdkMajor", package.sdkMajor}}},
                        {"schemaVersion", *schemaVersion},
                        {"summary", std::move(normalised)},
                        {"config", std::move(*config)},
                        {"data", std::move(*data)}};
    std::string canonical;
    try {
        canonical = PackCanonicalJson::write(envelope);
    } catch (const std::invalid_argument&) {
        throw invalidRecordArgument(QStringLiteral("Record must be JSON."));
    }
    if (qint64(canonical.size()) > Store::kMaxEnvelopeBytes)
        throw PackHostException(QStringLiteral("FILE_TOO_LARGE"), QStringLiteral("Record exceeds 1 MiB."));

    return {runId, serial, status, PackTimestamp::toMillis(*finished), withReport, std::move(canonical)};
}
} // namespace

QCoro::Task<PackRecord> PackRecordStore::save(PackRecordPackage package, QString sessionId, Json parameters)
{
    auto guard = co_await _lock.lock();
    co_await _open();

    // The page's tree is checked and written as the envelope on a worker, where it is let go
    // of too: copied, written or freed on the UI thread, a large one held it for seconds.
    BackgroundJob::Job<PreparedRecord> preparing = [package, parameters = std::move(parameters)](
                                                       const BackgroundJob::Progress&) mutable {
        // Given back after a refusal (a large tree is refused) or a large record.
        bool large = true;
        const auto released = qScopeGuard([&] {
            parameters = Json();
            if (large)
                returnFreedMemory();
        });
        PreparedRecord prepared = prepareRecord(package, std::move(parameters));
        large = prepared.canonical.size() > 64 * 1024;
        return prepared;
    };
    const PreparedRecord prepared = co_await BackgroundJob::run<PreparedRecord>(std::move(preparing));
    const QString& runId = prepared.runId;
    const QString& serial = prepared.serial;
    const QString& status = prepared.status;
    const bool withReport = prepared.withReport;
    const std::string& canonical = prepared.canonical;

    const QString id = recordId(package.packageId, runId);
    const QByteArray envelopeBytes = QByteArray::fromStdString(canonical);
    const QString fingerprint = hexSha256(envelopeBytes);
    std::optional<PackRecord> existing = co_await _get(id);
    if (existing) {
        if (existing->sourceSession() == sessionId && existing->row().text(QStringLiteral("fingerprint")) == fingerprint)
            co_return PackRecord(*existing);
        throw PackHostException(QStringLiteral("RECORD_CONFLICT"), QStringLiteral("This run ID already has a different result."));
    }

    const qint64 endedAt = prepared.endedAt;
    const qint64 savedAt = Clock::instance().nowUtc().toMSecsSinceEpoch();
    SqliteParams values{id,
                        package.packageId,
                        package.displayName,
                        sessionId,
                        runId,
                        serial,
                        status,
                        endedAt,
                        savedAt,
                        QString::fromUtf8(envelopeBytes),
                        fingerprint,
                        withReport ? QStringLiteral("pending") : QStringLiteral("none")};
    _packages.reset();
    // A report expected is this instance's until it ends: no other instance sweeps it.
    const SqliteValue owner = withReport && _owner ? SqliteValue(_owner->token()) : SqliteValue(nullptr);
    std::optional<PackRecord> stored;
    std::function<void(SqliteDatabase&)> insertJob = [&stored, id, values, owner](SqliteDatabase& db) {
        db.transaction([&] {
            db.execute(QStringLiteral("INSERT INTO records (id, package_id, package_name, source_session, run_id, serial, status, "
                                      "ended_at, saved_at, envelope, fingerprint, report_state) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       values);
            if (!std::holds_alternative<std::nullptr_t>(owner))
                db.execute(QStringLiteral("INSERT OR REPLACE INTO report_owners (record_id, owner) VALUES (?, ?)"), {id, owner});
        });
        stored = readStoredRecord(db, id);
    };
    co_await _run(std::move(insertJob));
    if (!stored)
        throw SqliteError("the saved run record could not be read back");
    if (withReport) {
        _pendingReports[id] = sessionId;
        _hold(id);
    }
    Q_EMIT changed();
    co_return PackRecord(*stored);
}

QCoro::Task<std::optional<PackRecord>> PackRecordStore::get(QString recordId)
{
    auto guard = co_await _lock.lock();
    co_return co_await _get(recordId);
}

QCoro::Task<PackRecordPage> PackRecordStore::list(qint64 offset, std::optional<QString> packageId, QString serialSearch,
                                                  std::optional<QString> status, std::optional<QDateTime> start,
                                                  std::optional<QDateTime> end)
{
    auto guard = co_await _lock.lock();
    co_await _open();
    QStringList conditions;
    SqliteParams args;
    if (packageId) {
        conditions << QStringLiteral("package_id = ?");
        args.emplace_back(*packageId);
    }
    if (status) {
        conditions << QStringLiteral("status = ?");
        args.emplace_back(*status);
    }
    if (start) {
        conditions << QStringLiteral("ended_at >= ?");
        args.emplace_back(epochMs(start));
    }
    if (end) {
        conditions << QStringLiteral("ended_at < ?");
        args.emplace_back(epochMs(end));
    }
    // The count of all records and of one status is kept beside them; the others read the
    // narrow indexes, never the rows with their envelopes.
    const bool countKept = !packageId && serialSearch.isEmpty() && !start && !end;
    PackRecordPage page;
    std::function<void(SqliteDatabase&)> job = [&page, conditions, args, serialSearch, offset, countKept,
                                                status](SqliteDatabase& db) {
        page = PackRecordPage();
        std::optional<qint64> total;
        QStringList where = conditions;
        SqliteParams whereArgs = args;
        const auto clause = [&where] {
            return where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
        };
        if (!serialSearch.isEmpty()) {
            // A serial is searched anywhere in it, which no index can seek: the serials alone
            // are read from their own index. Few matches are then sorted by themselves; many
            // are met soon enough along the listing's order, which stops at the page.
            const QString matching = QStringLiteral("SELECT rowid FROM records INDEXED BY record_serial WHERE instr(serial, ?) > 0");
            const qint64 matches = recordTotalOf(db, QStringLiteral("SELECT COUNT(*) FROM (") + matching + QStringLiteral(")"),
                                                 {serialSearch});
            if (where.isEmpty() || matches == 0)
                total = matches;
            if (matches <= kSortedSerialMatchesPerRow * (std::max<qint64>(0, offset) + kPageSize))
                where << QStringLiteral("rowid IN (") + matching + QStringLiteral(")");
            else
                where << QStringLiteral("instr(serial, ?) > 0");
            whereArgs.emplace_back(serialSearch);
        }
        SqliteParams pageArgs = whereArgs;
        pageArgs.emplace_back(qint64(kPageSize));
        pageArgs.emplace_back(std::max<qint64>(0, offset));
        SqliteRows rows = db.query(QStringLiteral("SELECT ") + kRecordColumns
                                       + QStringLiteral(" FROM records WHERE rowid IN (SELECT rowid FROM records") + clause()
                                       + QStringLiteral(" ORDER BY ended_at DESC, id DESC LIMIT ? OFFSET ?) ORDER BY ended_at DESC, id DESC"),
                                   pageArgs);
        if (countKept && status)
            page.total = recordTotalOf(db, QStringLiteral("SELECT COALESCE(SUM(value), 0) FROM record_totals WHERE name = 'records:' || ?"), {*status});
        else if (countKept)
            page.total = recordTotalOf(db, QStringLiteral("SELECT COALESCE(SUM(value), 0) FROM record_totals WHERE name GLOB 'records:*'"));
        else
            page.total = total ? *total : recordTotalOf(db, QStringLiteral("SELECT COUNT(*) FROM records") + clause(), whereArgs);
        for (SqliteRow& row : rows) {
            const QString id = row.text(QStringLiteral("id")).value_or(QString());
            SqliteRows files = readFiles(db, id);
            // One record that cannot be read costs the listing that record only.
            try {
                page.records.emplace_back(std::move(row), std::move(files));
            } catch (const SqliteError& error) {
                ++page.unreadable;
                qCWarning(lcPackRecords).noquote() << "run record" << id << "cannot be read:" << error.what();
            }
        }
    };
    co_await _run(std::move(job));
    co_return page;
}

QCoro::Task<SqliteRows> PackRecordStore::packages()
{
    auto guard = co_await _lock.lock();
    co_await _open();
    if (_packages) {
        // A copy by name: co_return moves from what it is given, the kept rows among them.
        SqliteRows kept = *_packages;
        co_return kept;
    }
    SqliteRows packs;
    std::function<void(SqliteDatabase&)> job = [&packs](SqliteDatabase& db) {
        packs = db.query(QStringLiteral("SELECT package_id, MAX(package_name) AS package_name FROM records "
                                        "GROUP BY package_id ORDER BY package_id"));
    };
    co_await _run(std::move(job));
    _packages = packs;
    co_return packs;
}

QCoro::Task<PackRecordStats> PackRecordStore::stats()
{
    auto guard = co_await _lock.lock();
    co_await _open();
    const QString directory = _directory;
    // The kept totals of the records and their report files, the database as the disk has
    // it: no walk of the report folder, no count of the rows.
    PackRecordStats stats;
    std::function<void(SqliteDatabase&)> job = [&stats, directory](SqliteDatabase& db) {
        stats.recordCount = recordTotalOf(db, QStringLiteral("SELECT COALESCE(SUM(value), 0) FROM record_totals WHERE name GLOB 'records:*'"));
        stats.bytes = recordTotalOf(db, QStringLiteral("SELECT COALESCE(SUM(value), 0) FROM record_totals WHERE name = 'report_bytes'"))
            + databaseBytes(directory);
    };
    co_await _run(std::move(job));
    stats.bytes += _besidesBytes;
    for (const auto& [id, transfer] : _transfers)
        stats.bytes += transfer->written;
    co_return stats;
}

QCoro::Task<PackCleanupPreview> PackRecordStore::previewCleanup(std::optional<QDateTime> before, std::optional<QString> recordId)
{
    auto guard = co_await _lock.lock();
    co_await _open();
    // A record's report folder holds its recorded files; what a transfer is writing belongs
    // to a busy record, which is left out. The records that would go come from a narrow index
    // and what they free from the kept sizes, in one sum: no envelope is read, no file row.
    QString records = QStringLiteral("SELECT id, revision FROM records INDEXED BY record_cleanup");
    QString sizes = QStringLiteral("SELECT COALESCE(SUM(bytes), 0) FROM record_sizes WHERE ");
    SqliteParams args;
    if (recordId) {
        records = QStringLiteral("SELECT id, revision FROM records WHERE id = ?");
        sizes += QStringLiteral("ended_at = (SELECT ended_at FROM records WHERE id = ?1) AND id = ?1 AND ");
        args.emplace_back(*recordId);
    } else if (before) {
        records += QStringLiteral(" WHERE ended_at < ?");
        sizes += QStringLiteral("ended_at < ?1 AND ");
        args.emplace_back(epochMs(before));
    }
    QStringList held;
    std::set<QString> busy;
    for (const auto& [id, count] : _retained) {
        held << id;
        busy.insert(id);
    }
    SqliteParams sizeArgs = args;
    sizeArgs.emplace_back(tokenList(held));
    sizes += QStringLiteral("id NOT IN (SELECT value FROM json_each(?%1))").arg(sizeArgs.size());
    // Made on the worker: the candidates grow with the deletion.
    PackCleanupPreview preview;
    std::function<void(SqliteDatabase&)> job = [&preview, records, sizes, args, sizeArgs, busy](SqliteDatabase& db) {
        preview = PackCleanupPreview();
        const SqliteRows rows = db.query(records, args);
        preview.candidates.reserve(rows.size());
        for (const SqliteRow& row : rows) {
            QString id = row.text(QStringLiteral("id")).value_or(QString());
            if (busy.count(id))
                ++preview.busy;
            else
                preview.candidates.push_back({std::move(id), row.integer(QStringLiteral("revision")).value_or(0)});
        }
        preview.bytes = recordTotalOf(db, sizes, sizeArgs);
    };
    co_await _run(std::move(job));
    co_return preview;
}

QCoro::Task<PackCleanupResult> PackRecordStore::cleanup(PackCleanupPreview preview)
{
    auto guard = co_await _lock.lock();
    co_await _open();
    _packages.reset();
    PackCleanupResult result;
    result.skipped = preview.busy;
    for (const PackCleanupCandidate& candidate : preview.candidates) {
        // By its revision only: a record whose envelope cannot be read can still be deleted.
        std::optional<qint64> revision;
        const QString candidateId = candidate.id;
        std::function<void(SqliteDatabase&)> readJob = [&revision, candidateId](SqliteDatabase& db) {
            const SqliteRows rows = db.query(QStringLiteral("SELECT revision FROM records WHERE id = ?"), {candidateId});
            revision = rows.empty() ? std::nullopt : rows.front().integer(QStringLiteral("revision"));
        };
        co_await _run(std::move(readJob));
        if (!revision)
            continue;
        if (_retained.count(candidate.id) || *revision != candidate.revision) {
            ++result.skipped;
            continue;
        }
        // The files go first: a record whose rows outlive a failed transaction stays listed
        // without its files, never the other way round.
        bool removed = false;
        try {
            const QString folder = _recordDirectory(candidate.id);
            if (QDir(folder).exists())
                _folderRemover(folder);
            const QString id = candidate.id;
            std::function<void(SqliteDatabase&)> deleteJob = [id](SqliteDatabase& db) {
                db.transaction([&] {
                    db.execute(QStringLiteral("DELETE FROM report_files WHERE record_id = ?"), {id});
                    db.execute(QStringLiteral("DELETE FROM report_owners WHERE record_id = ?"), {id});
                    db.execute(QStringLiteral("DELETE FROM records WHERE id = ?"), {id});
                });
            };
            co_await _run(std::move(deleteJob));
            removed = true;
        } catch (const std::exception& error) {
            qCWarning(lcPackRecords).noquote() << "could not delete run record" << candidate.id << ":" << error.what();
        }
        if (removed)
            ++result.deleted;
        else
            result.failed.push_back(candidate.id);
    }
    try {
        std::function<void(SqliteDatabase&)> vacuumJob = [](SqliteDatabase& db) { db.execute(QStringLiteral("VACUUM")); };
        co_await _run(std::move(vacuumJob));
    } catch (const std::exception& error) {
        qCWarning(lcPackRecords).noquote() << "could not reclaim the space of the run records:" << error.what();
        result.vacuumFailed = true;
    }
    Q_EMIT changed();
    co_return result;
}
