#include "model/bms_script/pack_record_store.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include "core/clock.h"
#include "core/sqlite_database.h"
#include "core/sqlite_error.h"
#include "core/file_open_failure.h"
#include "core/sqlite_open_or_set_aside.h"
#include "core/sqlite_worker.h"
#include "model/bms_script/pack_canonical_json.h"
#include "model/bms_script/pack_host_exception.h"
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

const SqliteSchema& schema()
{
    static const SqliteSchema s{
        1,
        {QStringLiteral("CREATE TABLE records ("
                        "id TEXT PRIMARY KEY, "
                        "package_id TEXT NOT NULL, "
                        "package_name TEXT NOT NULL, "
                        "source_session TEXT NOT NULL, "
                        "run_id TEXT NOT NULL, "
                        "serial TEXT NOT NULL, "
                        "status TEXT NOT NULL, "
                        "ended_at INTEGER NOT NULL, "
                        "saved_at INTEGER NOT NULL, "
                        "envelope TEXT NOT NULL, "
                        "fingerprint TEXT NOT NULL, "
                        "revision INTEGER NOT NULL DEFAULT 0, "
                        "report_state TEXT NOT NULL, "
                        "report_error TEXT)"),
         QStringLiteral("CREATE INDEX record_time ON records(ended_at DESC, id)"),
         QStringLiteral("CREATE INDEX record_pack ON records(package_id, ended_at DESC)"),
         QStringLiteral("CREATE TABLE report_files ("
                        "record_id TEXT NOT NULL, "
                        "file_key TEXT NOT NULL, "
                        "storage_name TEXT NOT NULL, "
                        "file_name TEXT NOT NULL, "
                        "mime_type TEXT NOT NULL, "
                        "byte_length INTEGER NOT NULL, "
                        "sha256 TEXT NOT NULL, "
                        "PRIMARY KEY (record_id, file_key))")}};
    return s;
}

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

// The start-up sweep, on the worker: removes every regular file below "reports" that no file
// row names (temporary files, files of deleted rows, foreign files); folders and links stay.
// Returns the bytes of the regular files outside "reports" other than the database (what
// lay beside it, such as files set aside), which the store counts as they are.
qint64 sweepReports(const QString& directory, const SqliteRows& fileRows)
{
    namespace fs = std::filesystem;
    const QString reports = QDir(directory).filePath(QStringLiteral("reports"));
    if (!QDir().mkpath(reports))
        throw std::runtime_error("cannot create the report folder " + reports.toStdString());
    std::set<QString> expected;
    for (const SqliteRow& row : fileRows) {
        const std::optional<QString> id = row.text(QStringLiteral("record_id"));
        const std::optional<QString> name = row.text(QStringLiteral("storage_name"));
        if (!id || !name)
            continue;
        try {
            expected.insert(QDir::cleanPath(reportFolderOf(directory, *id) + QLatin1Char('/') + *name));
        } catch (const PackHostException&) {
            // A row with a malformed id names no file of ours: nothing to keep for it.
        }
    }
    const fs::path root(directory.toStdString());
    const fs::path reportsRoot(reports.toStdString());
    std::error_code ec;
    // A link in place of the folder leads out of it: what lies there is not ours to sweep.
    const bool sweep = fs::is_directory(fs::symlink_status(reportsRoot, ec));
    if (!sweep)
        qCWarning(lcPackRecords).noquote() << "report folder is a link; no orphan files removed:" << reports;
    std::vector<fs::path> orphans;
    qint64 besides = 0;
    // Links to folders are not followed (the iterator's default); links to files are skipped.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == reportsRoot) {
            it.disable_recursion_pending();
            if (!sweep)
                continue;
            for (auto inner = fs::recursive_directory_iterator(reportsRoot); inner != fs::recursive_directory_iterator(); ++inner) {
                if (inner->is_symlink() || !inner->is_regular_file())
                    continue;
                if (!expected.count(QDir::cleanPath(QString::fromStdString(inner->path().string()))))
                    orphans.push_back(inner->path());
            }
            continue;
        }
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        const QString path = QDir::cleanPath(QString::fromStdString(it->path().string()));
        if (!isDatabaseFile(directory, path))
            besides += qint64(it->file_size());
    }
    for (const fs::path& orphan : orphans) {
        fs::remove(orphan);
        qCInfo(lcPackRecords).noquote() << "removed report file without a record:" << QString::fromStdString(orphan.string());
    }
    return besides;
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
        throw std::runtime_error("no folder for the pack run records");
    const QString folder = QDir::cleanPath(QDir(provided).absolutePath());
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the pack run-record folder " + folder.toStdString());
    _directory = folder;
    const QString path = QDir(folder).filePath(QStringLiteral("records.db"));
    struct Opened {
        std::shared_ptr<SqliteDatabase> db;
        qint64 besides = 0;
    };
    // Both tables are read whole here, so damage in them sets the file aside. The sweep runs
    // here too, on the worker: it grows with the report files.
    std::function<Opened()> openJob = [path, folder] {
        Opened opened{SqliteDatabase::open(path, schema()), 0};
        // What a previous process left half done cannot be finished any more.
        opened.db->execute(QStringLiteral("UPDATE records SET report_state = 'failed', report_error = 'REPORT_INTERRUPTED' "
                                          "WHERE report_state IN ('pending', 'writing')"));
        const SqliteRows files = opened.db->query(QStringLiteral("SELECT record_id, storage_name FROM report_files"));
        opened.besides = sweepReports(folder, files);
        return opened;
    };
    // The report files belong to the records of their file: they go aside with it, or the
    // new file's sweep would take them for orphans.
    const QStringList companions{QDir(folder).filePath(QStringLiteral("reports"))};
    Opened opened;
    try {
        opened = co_await openOrSetAside(path, std::move(openJob), companions);
    } catch (const SqliteError& error) {
        // Left as it is (a pipe, a device behind a link, another user's): told once a run.
        SetAsideFiles::instance().leftInPlaceOnce(path, SetAsideFile::Reason::notOpened,
                                                  fileOpenFailure(path).value_or(QString::fromStdString(error.what())));
        throw;
    }
    _besidesBytes = opened.besides;
    _database = std::move(opened.db);
    co_return std::shared_ptr<SqliteDatabase>(_database);
}

QString PackRecordStore::_recordDirectory(const QString& recordId) const { return reportFolderOf(_directory, recordId); }

QCoro::Task<std::optional<PackRecord>> PackRecordStore::_get(std::shared_ptr<SqliteDatabase> db, QString recordId)
{
    auto job = [db, recordId] { return readStoredRecord(*db, recordId); };
    co_return co_await worker().run<std::optional<PackRecord>>(std::move(job));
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

QCoro::Task<PackRecord> PackRecordStore::save(PackRecordPackage package, QString sessionId, Json parameters)
{
    auto guard = co_await _lock.lock();
    std::shared_ptr<SqliteDatabase> db = co_await _open();

    const QString runId = stringParameter(parameters, QStringLiteral("runId"));
    const Json* summary = member(parameters, QStringLiteral("summary"));
    const Json* data = member(parameters, QStringLiteral("data"));
    const Json* config = member(parameters, QStringLiteral("config"));
    const Json* schemaVersion = member(parameters, QStringLiteral("schemaVersion"));
    const Json* reportExpected = member(parameters, QStringLiteral("reportExpected"));
    // Non-negative integers arrive unsigned: 0 must be refused as well as negatives.
    const bool schemaOk = schemaVersion && schemaVersion->is_number_integer()
        && (schemaVersion->is_number_unsigned() ? schemaVersion->get<quint64>() >= 1 : schemaVersion->get<qint64>() >= 1);
    if (!summary || !summary->is_object() || !data || !data->is_object() || !config || !config->is_object() || !schemaOk
        || (reportExpected && !reportExpected->is_null() && !reportExpected->is_boolean()))
        throw invalidRecordArgument(QStringLiteral("Expected summary, config, data and schemaVersion."));
    const bool withReport = reportExpected && reportExpected->is_boolean() && reportExpected->get<bool>();

    const QString status = stringParameter(*summary, QStringLiteral("status"));
    static const QStringList finalStatuses{QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("error"),
                                           QStringLiteral("cancelled")};
    if (!finalStatuses.contains(status))
        throw invalidRecordArgument(QStringLiteral("Expected a final test status."));

    const QString startedText = stringParameter(*summary, QStringLiteral("startedAt"));
    const QString finishedText = stringParameter(*summary, QStringLiteral("finishedAt"));
    const std::optional<qint64> started = PackTimestamp::parseMicros(startedText);
    const std::optional<qint64> finished = PackTimestamp::parseMicros(finishedText);
    if (!started || !finished || *finished < *started)
        throw invalidRecordArgument(QStringLiteral("Invalid test timestamps."));

    const QString serial = stringParameter(*summary, QStringLiteral("serialNumber"), 1024, true);
    stringParameter(*summary, QStringLiteral("operator"), 1024, true);
    stringParameter(*summary, QStringLiteral("batch"), 1024, true);

    Json normalised = *summary;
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
                        {"config", *config},
                        {"data", *data}};
    std::string canonical;
    try {
        canonical = PackCanonicalJson::write(envelope);
    } catch (const std::invalid_argument&) {
        throw invalidRecordArgument(QStringLiteral("Record must be JSON."));
    }
    if (qint64(canonical.size()) > kMaxEnvelopeBytes)
        throw PackHostException(QStringLiteral("FILE_TOO_LARGE"), QStringLiteral("Record exceeds 1 MiB."));

    const QString id = recordId(package.packageId, runId);
    const QByteArray envelopeBytes = QByteArray::fromStdString(canonical);
    const QString fingerprint = hexSha256(envelopeBytes);
    std::optional<PackRecord> existing = co_await _get(db, id);
    if (existing) {
        if (existing->sourceSession() == sessionId && existing->row().text(QStringLiteral("fingerprint")) == fingerprint)
            co_return PackRecord(*existing);
        throw PackHostException(QStringLiteral("RECORD_CONFLICT"), QStringLiteral("This run ID already has a different result."));
    }

    const qint64 endedAt = PackTimestamp::toMillis(*finished);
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
    auto insertJob = [db, id, values] {
        db->execute(QStringLiteral("INSERT INTO records (id, package_id, package_name, source_session, run_id, serial, status, "
                                   "ended_at, saved_at, envelope, fingerprint, report_state) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    values);
        return readStoredRecord(*db, id);
    };
    std::optional<PackRecord> stored = co_await worker().run<std::optional<PackRecord>>(std::move(insertJob));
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
    std::shared_ptr<SqliteDatabase> db = co_await _open();
    co_return co_await _get(db, recordId);
}

QCoro::Task<PackRecordPage> PackRecordStore::list(qint64 offset, std::optional<QString> packageId, QString serialSearch,
                                                  std::optional<QString> status, std::optional<QDateTime> start,
                                                  std::optional<QDateTime> end)
{
    auto guard = co_await _lock.lock();
    std::shared_ptr<SqliteDatabase> db = co_await _open();
    QStringList conditions;
    SqliteParams args;
    if (packageId) {
        conditions << QStringLiteral("package_id = ?");
        args.emplace_back(*packageId);
    }
    if (!serialSearch.isEmpty()) {
        conditions << QStringLiteral("instr(serial, ?) > 0");
        args.emplace_back(serialSearch);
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
    const QString where = conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    auto job = [db, where, args, offset] {
        SqliteParams pageArgs = args;
        pageArgs.emplace_back(qint64(kPageSize));
        pageArgs.emplace_back(std::max<qint64>(0, offset));
        SqliteRows rows = db->query(QStringLiteral("SELECT ") + kRecordColumns + QStringLiteral(" FROM records") + where
                                        + QStringLiteral(" ORDER BY ended_at DESC, id DESC LIMIT ? OFFSET ?"),
                                    pageArgs);
        PackRecordPage page;
        page.total = std::get<qint64>(db->query(QStringLiteral("SELECT COUNT(*) FROM records") + where, args).front().values[0]);
        for (SqliteRow& row : rows) {
            SqliteRows files = readFiles(*db, row.text(QStringLiteral("id")).value_or(QString()));
            page.records.emplace_back(std::move(row), std::move(files));
        }
        return page;
    };
    co_return co_await worker().run<PackRecordPage>(std::move(job));
}

QCoro::Task<SqliteRows> PackRecordStore::packages()
{
    auto guard = co_await _lock.lock();
    std::shared_ptr<SqliteDatabase> db = co_await _open();
    if (_packages) {
        // A copy by name: co_return moves from what it is given, the kept rows among them.
        SqliteRows kept = *_packages;
        co_return kept;
    }
    auto job = [db] {
        return db->query(QStringLiteral("SELECT package_id, MAX(package_name) AS package_name FROM records "
                                        "GROUP BY package_id ORDER BY package_id"));
    };
    SqliteRows packs = co_await worker().run<SqliteRows>(std::move(job));
    _packages = packs;
    co_return packs;
}

QCoro::Task<PackRecordStats> PackRecordStore::stats()
{
    auto guard = co_await _lock.lock();
    std::shared_ptr<SqliteDatabase> db = co_await _open();
    const QString directory = _directory;
    // The recorded report files by their rows, the database as the disk has it: no walk of
    // the report folder.
    auto job = [db, directory] {
        const SqliteRow row = db->query(QStringLiteral("SELECT (SELECT COUNT(*) FROM records) AS records, "
                                                       "(SELECT COALESCE(SUM(byte_length), 0) FROM report_files) AS files"))
                                  .front();
        PackRecordStats counted;
        counted.recordCount = row.integer(QStringLiteral("records")).value_or(0);
        counted.bytes = row.integer(QStringLiteral("files")).value_or(0) + databaseBytes(directory);
        return counted;
    };
    PackRecordStats stats = co_await worker().run<PackRecordStats>(std::move(job));
    stats.bytes += _besidesBytes;
    for (const auto& [id, transfer] : _transfers)
        stats.bytes += transfer->written;
    co_return stats;
}

QCoro::Task<PackCleanupPreview> PackRecordStore::previewCleanup(std::optional<QDateTime> before, std::optional<QString> recordId)
{
    auto guard = co_await _lock.lock();
    std::shared_ptr<SqliteDatabase> db = co_await _open();
    QString where;
    SqliteParams args;
    if (recordId) {
        where = QStringLiteral(" WHERE id = ?");
        args.emplace_back(*recordId);
    } else if (before) {
        where = QStringLiteral(" WHERE ended_at < ?");
        args.emplace_back(epochMs(before));
    }
    // A record's report folder holds its recorded files; what a transfer is writing belongs
    // to a busy record, which is left out.
    auto job = [db, where, args] {
        return db->query(QStringLiteral("SELECT id, revision, length(CAST(envelope AS BLOB)) + "
                                        "(SELECT COALESCE(SUM(byte_length), 0) FROM report_files WHERE record_id = records.id) "
                                        "AS record_bytes FROM records")
                             + where,
                         args);
    };
    const SqliteRows rows = co_await worker().run<SqliteRows>(std::move(job));
    PackCleanupPreview preview;
    for (const SqliteRow& row : rows) {
        const QString id = row.text(QStringLiteral("id")).value_or(QString());
        if (_retained.count(id)) {
            ++preview.busy;
            continue;
        }
        preview.candidates.push_back({id, row.integer(QStringLiteral("revision")).value_or(0),
                                      row.integer(QStringLiteral("record_bytes")).value_or(0)});
    }
    co_return preview;
}

QCoro::Task<PackCleanupResult> PackRecordStore::cleanup(PackCleanupPreview preview)
{
    auto guard = co_await _lock.lock();
    std::shared_ptr<SqliteDatabase> db = co_await _open();
    _packages.reset();
    PackCleanupResult result;
    result.skipped = preview.busy;
    for (const PackCleanupCandidate& candidate : preview.candidates) {
        const std::optional<PackRecord> record = co_await _get(db, candidate.id);
        if (!record)
            continue;
        if (_retained.count(candidate.id) || record->revision() != candidate.revision) {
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
            auto deleteJob = [db, id] {
                db->transaction([&] {
                    db->execute(QStringLiteral("DELETE FROM report_files WHERE record_id = ?"), {id});
                    db->execute(QStringLiteral("DELETE FROM records WHERE id = ?"), {id});
                });
            };
            co_await worker().run<void>(std::move(deleteJob));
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
        auto vacuumJob = [db] { db->execute(QStringLiteral("VACUUM")); };
        co_await worker().run<void>(std::move(vacuumJob));
    } catch (const std::exception& error) {
        qCWarning(lcPackRecords).noquote() << "could not reclaim the space of the run records:" << error.what();
        result.vacuumFailed = true;
    }
    Q_EMIT changed();
    co_return result;
}
