#include "thingsboard/sqlite_telemetry_store.h"

#include <algorithm>
#include <optional>

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

#include "core/clock.h"
#include "core/file_open_failure.h"
#include "core/file_reason.h"
#include "core/set_aside_files.h"
#include "core/sqlite_database.h"
#include "core/sqlite_open_or_set_aside.h"
#include "core/sqlite_worker.h"

Q_LOGGING_CATEGORY(lcTelemetryBuffer, "quorvane.telemetry.buffer")

// Every worker job is a named lambda: g++ 12 destroys a lambda temporary written inside a
// co_await expression twice (see docs/DEVELOPING.md).
namespace {
const SqliteSchema& telemetrySchema()
{
    static const SqliteSchema s{
        1,
        {QStringLiteral("CREATE TABLE telemetry_queue ("
                        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "serial_number TEXT NOT NULL, "
                        "timestamp INTEGER NOT NULL, "
                        "record_type TEXT NOT NULL, "
                        "telemetry_json TEXT NOT NULL)"),
         QStringLiteral("CREATE INDEX telemetry_queue_serial_timestamp "
                        "ON telemetry_queue(serial_number, timestamp, id)"),
         QStringLiteral("CREATE TABLE device_registration ("
                        "serial_number TEXT PRIMARY KEY, "
                        "model TEXT NOT NULL, "
                        "hardware_version TEXT NOT NULL, "
                        "firmware_version TEXT NOT NULL, "
                        "device_info_json TEXT NOT NULL, "
                        "updated_at INTEGER NOT NULL)")}};
    return s;
}

QString encode(const Json& value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A queued record or a registration that cannot be read (no JSON object: nested past the
// reader's depth, cut, overwritten) fails its serial's uploads only; the other serials go
// on. Damage SQLite itself finds still sets the file aside.
Json decodeObject(const std::optional<QString>& text, const char* column)
{
    if (!text)
        throw SqliteError(std::string("buffer row without ") + column);
    Json value = parseJsonOrDiscard(*text);
    if (value.is_discarded() || !value.is_object())
        throw SqliteError(std::string("buffer row whose ") + column + " is not a JSON object");
    return value;
}

qint64 countOf(SqliteDatabase& db, const QString& sql, const SqliteParams& params = {})
{
    return std::get<qint64>(db.query(sql, params).front().values[0]);
}

// An empty buffer of an earlier version rebuilds itself with the larger pages: cheap
// while it holds no records, and never done to one that still does.
void takeLargerPagesWhenEmpty(SqliteDatabase& db)
{
    if (countOf(db, QStringLiteral("PRAGMA page_size")) >= SqliteTelemetryStore::kPageSize)
        return;
    if (countOf(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM telemetry_queue)")) != 0)
        return;
    db.execute(QStringLiteral("PRAGMA page_size=%1").arg(SqliteTelemetryStore::kPageSize), {},
               SqliteDatabase::Statement::once);
    db.execute(QStringLiteral("VACUUM"), {}, SqliteDatabase::Statement::once);
}

template<typename T>
T requiredColumn(const std::optional<T>& value, const char* column)
{
    if (!value)
        throw SqliteError(std::string("buffer row without a valid ") + column);
    return *value;
}
} // namespace

// The serials in index order, each found from the one before; then each one's oldest
// timestamp from the same index.
const char* const SqliteTelemetryStore::kPendingSerialsQuery =
    "WITH RECURSIVE serials(serial_number) AS ("
    "SELECT MIN(serial_number) FROM telemetry_queue "
    "UNION ALL "
    "SELECT (SELECT MIN(q.serial_number) FROM telemetry_queue AS q WHERE q.serial_number > serials.serial_number) "
    "FROM serials WHERE serials.serial_number IS NOT NULL) "
    "SELECT serial_number, (SELECT MIN(q.timestamp) FROM telemetry_queue AS q "
    "WHERE q.serial_number = serials.serial_number) AS first_timestamp "
    "FROM serials WHERE serial_number IS NOT NULL ORDER BY first_timestamp ASC";

SqliteTelemetryStore::SqliteTelemetryStore(FolderProvider supportFolder, qint64 maxRecordsPerSerial, qint64 maxRecords)
    : _supportFolder(supportFolder ? std::move(supportFolder) : FolderProvider(&SqliteTelemetryStore::defaultSupportFolder)),
      _maxRecordsPerSerial(std::max<qint64>(1, maxRecordsPerSerial)),
      _maxRecords(std::max<qint64>(1, maxRecords))
{
}

SqliteTelemetryStore::~SqliteTelemetryStore()
{
    if (_database)
        SqliteWorker::instance().dispose(std::move(_database));
}

QString SqliteTelemetryStore::defaultSupportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString SqliteTelemetryStore::databasePath() const
{
    return QDir(_supportFolder()).filePath(QStringLiteral("%1/%2").arg(kFolderName, kFileName));
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> SqliteTelemetryStore::_db()
{
    if (!_database) {
        auto guard = co_await _openLock.lock();
        if (!_database) {
            const QString path = databasePath();
            if (_supportFolder().isEmpty())
                throw SqliteError("no application-support folder for the telemetry buffer");
            std::function<std::shared_ptr<SqliteDatabase>()> job = [path] {
                auto db = SqliteDatabase::open(
                    path, telemetrySchema(),
                    SqliteOpenOptions{.secureDelete = true, .privateFolder = true, .newFilePageSize = kPageSize});
                takeLargerPagesWhenEmpty(*db);
                // The registrations are read whole at every start: damage in them is found
                // here, where it sets the file aside, instead of failing each start.
                db->query(QStringLiteral("SELECT SUM(LENGTH(device_info_json)) FROM device_registration"), {},
                          SqliteDatabase::Statement::once);
                return db;
            };
            try {
                _database = co_await openOrSetAside(path, std::move(job));
            } catch (const SqliteError& error) {
                _tellNotOpened(path, error);
                throw;
            }
        }
    }
    co_return std::shared_ptr<SqliteDatabase>(_database);
}

void SqliteTelemetryStore::_tellNotOpened(const QString& path, const SqliteError& error)
{
    if (_toldNotOpened)
        return;
    _toldNotOpened = true;
    // The system's reason for the file that refuses it (the buffer or a file beside it) where
    // it has one, else what SQLite's code means, in the user's language; SQLite's own text is
    // in the log.
    qCWarning(lcTelemetryBuffer).noquote() << "telemetry buffer not opened:" << error.what();
    QString file = path;
    const std::optional<QString> refused = fileOpenFailure(path);
    const QString cause = refused ? *refused : FileReason::ofDatabase(path, error.code(), &file);
    SetAsideFiles::instance().leftInPlace(file, SetAsideFile::Reason::notOpened, cause);
}

QCoro::Task<void> SqliteTelemetryStore::_setAsideDamaged(std::shared_ptr<SqliteDatabase> damaged)
{
    auto guard = co_await _openLock.lock();
    if (_database != damaged)
        co_return; // another use found it first and set it aside
    _database.reset();
    const QString path = damaged->path();
    // Closed on the worker before the file moves.
    std::function<void()> close = [damaged = std::move(damaged)]() mutable { damaged.reset(); };
    co_await SqliteWorker::instance().run<void>(std::move(close));
    SetAsideFiles::instance().setAside(
        path, SetAsideFile::Reason::damaged,
        {path + QStringLiteral("-journal"), path + QStringLiteral("-wal"), path + QStringLiteral("-shm")});
}

template<typename T>
QCoro::Task<T> SqliteTelemetryStore::_run(std::function<T(const std::shared_ptr<SqliteDatabase>&)> work)
{
    std::shared_ptr<SqliteDatabase> db = co_await _db();
    try {
        std::function<T()> job = [db, work] { return work(db); };
        co_return co_await SqliteWorker::instance().run<T>(std::move(job));
    } catch (const SqliteError& error) {
        if (error.fileFault() != SqliteFileFault::damaged)
            throw;
        // Damage the open could not see (it reads the registrations only): the file goes
        // aside as a damaged one found at the open, and a new buffer takes this work.
        qCWarning(lcTelemetryBuffer).noquote() << "telemetry buffer found damaged in use:" << error.what();
    }
    co_await _setAsideDamaged(std::move(db));
    const std::shared_ptr<SqliteDatabase> fresh = co_await _db();
    std::function<T()> again = [fresh, work] { return work(fresh); };
    co_return co_await SqliteWorker::instance().run<T>(std::move(again));
}

QCoro::Task<void> SqliteTelemetryStore::initialize()
{
    co_await _db();
}

QCoro::Task<qint64> SqliteTelemetryStore::addRecord(TelemetryRecord record)
{
    const QString json = encode(record.telemetry);
    struct Added {
        qint64 id = 0;
        qint64 dropped = 0;        // of the record's serial
        qint64 droppedOverall = 0; // of any serial
    };
    auto job = [record, json, counts = _rowCounts, limit = _maxRecordsPerSerial, totalLimit = _maxRecords](const std::shared_ptr<SqliteDatabase>& db) {
        Added added;
        // Counted exactly only where not counted yet and once a bound may be passed.
        auto known = counts->perSerial.find(record.serialNumber);
        const bool mayPassBound = known == counts->perSerial.end() || known->second + 1 > limit;
        const bool mayPassTotal = !counts->total || *counts->total + 1 > totalLimit;
        std::optional<qint64> rowsAfter;
        std::optional<qint64> totalAfter;
        db->transaction([&] {
            db->execute(QStringLiteral("INSERT INTO telemetry_queue (serial_number, timestamp, record_type, telemetry_json) "
                                       "VALUES (?, ?, ?, ?)"),
                        {record.serialNumber, record.timestamp, record.recordType, json});
            added.id = db->lastInsertRowId();
            if (mayPassBound) {
                qint64 rows = countOf(*db, QStringLiteral("SELECT COUNT(*) FROM telemetry_queue WHERE serial_number = ?"),
                                      {record.serialNumber});
                if (rows > limit) {
                    added.dropped = rows - (limit - limit / 10);
                    db->execute(QStringLiteral("DELETE FROM telemetry_queue WHERE id IN (SELECT id FROM telemetry_queue "
                                               "WHERE serial_number = ? ORDER BY timestamp ASC, id ASC LIMIT ?)"),
                                {record.serialNumber, added.dropped});
                    rows -= added.dropped;
                }
                rowsAfter = rows;
            }
            if (mayPassTotal) {
                qint64 rows = countOf(*db, QStringLiteral("SELECT COUNT(*) FROM telemetry_queue"));
                if (rows > totalLimit) {
                    // By row id, the order they were added in: the walk needs no sort.
                    added.droppedOverall = rows - (totalLimit - totalLimit / 10);
                    db->execute(QStringLiteral("DELETE FROM telemetry_queue WHERE id IN (SELECT id FROM telemetry_queue "
                                               "ORDER BY id ASC LIMIT ?)"),
                                {added.droppedOverall});
                    rows -= added.droppedOverall;
                }
                totalAfter = rows;
            }
        });
        // Rows dropped over all serials only lower the other serials' true numbers.
        if (rowsAfter)
            counts->perSerial[record.serialNumber] = *rowsAfter;
        else
            ++known->second;
        if (totalAfter)
            counts->total = *totalAfter;
        else
            ++*counts->total;
        return added;
    };
    const Added added = co_await _run<Added>(std::move(job));
    if (added.dropped > 0)
        qCWarning(lcTelemetryBuffer).noquote()
            << QStringLiteral("telemetry buffer full: dropped the %1 oldest records of serial %2 (at most %3 are kept)")
                   .arg(added.dropped)
                   .arg(record.serialNumber)
                   .arg(_maxRecordsPerSerial);
    if (added.droppedOverall > 0)
        qCWarning(lcTelemetryBuffer).noquote()
            << QStringLiteral("telemetry buffer full: dropped the %1 oldest records over all serials (at most %2 are kept)")
                   .arg(added.droppedOverall)
                   .arg(_maxRecords);
    co_return added.id;
}

QCoro::Task<std::vector<TelemetryRecord>> SqliteTelemetryStore::loadBatch(QString serialNumber)
{
    auto job = [serialNumber](const std::shared_ptr<SqliteDatabase>& db) {
        const SqliteRows rows = db->query(
            QStringLiteral("SELECT id, serial_number, timestamp, record_type, telemetry_json FROM telemetry_queue "
                           "WHERE serial_number = ? ORDER BY timestamp ASC, id ASC LIMIT ?"),
            {serialNumber, qint64(kBatchLimit)});
        std::vector<TelemetryRecord> records;
        records.reserve(rows.size());
        for (const SqliteRow& row : rows)
            records.push_back(_recordFromRow(row));
        return records;
    };
    co_return co_await _run<std::vector<TelemetryRecord>>(std::move(job));
}

QCoro::Task<void> SqliteTelemetryStore::deleteRecords(std::vector<qint64> ids)
{
    if (ids.empty())
        co_return;
    auto job = [ids](const std::shared_ptr<SqliteDatabase>& db) {
        QStringList marks;
        SqliteParams params;
        for (qint64 id : ids) {
            marks << QStringLiteral("?");
            params.emplace_back(id);
        }
        db->execute(QStringLiteral("DELETE FROM telemetry_queue WHERE id IN (") + marks.join(QLatin1Char(','))
                        + QLatin1Char(')'),
                    params, SqliteDatabase::Statement::once);
    };
    co_await _run<void>(std::move(job));
}

QCoro::Task<QStringList> SqliteTelemetryStore::pendingSerialNumbers()
{
    auto job = [](const std::shared_ptr<SqliteDatabase>& db) {
        const SqliteRows rows = db->query(QString::fromLatin1(kPendingSerialsQuery));
        QStringList serials;
        for (const SqliteRow& row : rows)
            serials << requiredColumn(row.text(QStringLiteral("serial_number")), "serial_number");
        return serials;
    };
    co_return co_await _run<QStringList>(std::move(job));
}

QCoro::Task<void> SqliteTelemetryStore::saveDeviceRegistration(DeviceRegistration registration)
{
    const qint64 now = Clock::instance().nowUtc().toMSecsSinceEpoch();
    const QString info = encode(registration.deviceInfo());
    auto job = [registration, info, now](const std::shared_ptr<SqliteDatabase>& db) {
        db->execute(QStringLiteral("INSERT OR REPLACE INTO device_registration "
                                   "(serial_number, model, hardware_version, firmware_version, device_info_json, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?)"),
                    {registration.serialNumber(), registration.model(), registration.hardwareVersion(),
                     registration.firmwareVersion(), info, now});
    };
    co_await _run<void>(std::move(job));
}

QCoro::Task<std::optional<DeviceRegistration>> SqliteTelemetryStore::loadDeviceRegistration(QString serialNumber)
{
    auto job = [serialNumber](const std::shared_ptr<SqliteDatabase>& db) -> std::optional<DeviceRegistration> {
            const SqliteRows rows = db->query(
                QStringLiteral("SELECT serial_number, model, hardware_version, firmware_version, device_info_json, "
                               "updated_at FROM device_registration WHERE serial_number = ? LIMIT 1"),
                {serialNumber});
            if (rows.empty())
                return std::nullopt;
            return _registrationFromRow(rows.front());
        };
    co_return co_await _run<std::optional<DeviceRegistration>>(std::move(job));
}

QCoro::Task<std::vector<DeviceRegistration>> SqliteTelemetryStore::loadDeviceRegistrations()
{
    auto job = [](const std::shared_ptr<SqliteDatabase>& db) {
        const SqliteRows rows = db->query(
            QStringLiteral("SELECT serial_number, model, hardware_version, firmware_version, device_info_json, "
                           "updated_at FROM device_registration"));
        std::vector<DeviceRegistration> registrations;
        for (const SqliteRow& row : rows) {
            try {
                registrations.push_back(_registrationFromRow(row));
            } catch (const SqliteError& error) {
                // Left out: its serial loads it again at its upload, and fails there alone.
                qCWarning(lcTelemetryBuffer).noquote() << "telemetry registration cannot be read:"
                                                       << row.text(QStringLiteral("serial_number")).value_or(QString())
                                                       << error.what();
            }
        }
        return registrations;
    };
    co_return co_await _run<std::vector<DeviceRegistration>>(std::move(job));
}

QCoro::Task<void> SqliteTelemetryStore::clearUploadData()
{
    auto job = [counts = _rowCounts](const std::shared_ptr<SqliteDatabase>& db) {
        db->transaction([&] {
            db->execute(QStringLiteral("DELETE FROM telemetry_queue"));
            db->execute(QStringLiteral("DELETE FROM device_registration"));
        });
        counts->perSerial.clear();
        counts->total = 0;
    };
    co_await _run<void>(std::move(job));
}

TelemetryRecord SqliteTelemetryStore::_recordFromRow(const SqliteRow& row)
{
    Json telemetry = decodeObject(row.text(QStringLiteral("telemetry_json")), "telemetry_json");
    return TelemetryRecord(requiredColumn(row.text(QStringLiteral("serial_number")), "serial_number"),
                           requiredColumn(row.integer(QStringLiteral("timestamp")), "timestamp"),
                           requiredColumn(row.text(QStringLiteral("record_type")), "record_type"), std::move(telemetry),
                           requiredColumn(row.integer(QStringLiteral("id")), "id"));
}

DeviceRegistration SqliteTelemetryStore::_registrationFromRow(const SqliteRow& row)
{
    Json info = decodeObject(row.text(QStringLiteral("device_info_json")), "device_info_json");
    return DeviceRegistration(requiredColumn(row.text(QStringLiteral("serial_number")), "serial_number"),
                              requiredColumn(row.text(QStringLiteral("model")), "model"),
                              requiredColumn(row.text(QStringLiteral("hardware_version")), "hardware_version"),
                              requiredColumn(row.text(QStringLiteral("firmware_version")), "firmware_version"),
                              std::move(info));
}
