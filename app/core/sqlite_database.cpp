/*
 * Opens an SQLite file, decides whether it is new, fitting or foreign, and runs statements on it
 * with bound parameters. The opening reads the version and the stored objects first, and only then
 * changes modes or creates the schema in one transaction. Calls for rows or changes all pass
 * through one routine that prepares, binds, steps and cleans up, with failures thrown as
 * SqliteError carrying SQLite's code. Statements kept for reuse belong to the database object,
 * which finalizes them before it closes the connection.
 */
#include "core/sqlite_database.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/file_type_check.h"
#include "core/lib_sqlite.h"

namespace {
// Loaded by the first open(); every other call works on a database it opened.
const LibSqlite& sqlite() { return *LibSqlite::load(nullptr); }

// After every use, whatever happened, a kept statement goes back to its idle state (one
// left stepping would hold its read transaction open) and a one-off one is finalized.
struct StatementGuard {
    sqlite3_stmt* stmt = nullptr;
    bool kept = false;
    ~StatementGuard()
    {
        // Finalizing null does nothing, so a one-off statement that failed to prepare needs no
        // case of its own.
        if (!kept) {
            sqlite().sqlite3_finalize(stmt);
        } else if (stmt) {
            sqlite().sqlite3_reset(stmt);
            // A reset alone leaves the old values bound; clearing them also lets go of SQLite's
            // copies of text and blobs.
            sqlite().sqlite3_clear_bindings(stmt);
        }
    }
};

// The index counts from 1, as SQLite does. The connection is passed in only for its error message,
// which must be read before another call on it replaces it.
void bindValue(sqlite3_stmt* stmt, int index, const SqliteValue& value, sqlite3* db)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite().sqlite3_bind_null(stmt, index);
    } else if (const auto* i = std::get_if<qint64>(&value)) {
        rc = sqlite().sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite().sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<QString>(&value)) {
        const QByteArray utf8 = s->toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy: utf8 is gone at the end of this branch,
        // long before the statement is stepped.
        rc = sqlite().sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    } else if (const auto* b = std::get_if<QByteArray>(&value)) {
        rc = sqlite().sqlite3_bind_blob(stmt, index, b->constData(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        throw SqliteError(std::string("binding a value failed: ") + sqlite().sqlite3_errmsg(db), rc);
}

// The stored type of this very value picks the variant's alternative, so one column can yield a
// qint64 in one row and a QString in the next.
SqliteValue columnValue(sqlite3_stmt* stmt, int i)
{
    switch (sqlite().sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return static_cast<qint64>(sqlite().sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite().sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
        // The text is fetched before its length, because fetching may convert it to UTF-8 and the
        // byte count must be that of the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite().sqlite3_column_text(stmt, i));
        return QString::fromUtf8(text, sqlite().sqlite3_column_bytes(stmt, i));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite().sqlite3_column_blob(stmt, i));
        // The length comes from SQLite, so zero bytes inside survive. An empty blob has a null
        // pointer and length 0 and still becomes a QByteArray, not an SQL null.
        return QByteArray(data, sqlite().sqlite3_column_bytes(stmt, i));
    }
    default:
        return nullptr;
    }
}

// Only on the file or folder itself: a link, and whatever it leads to, keeps its mode.
void makePrivate(const QString& path, QFileDevice::Permissions permissions, bool folder)
{
    if (QFileInfo(path).isSymLink())
        return;
    if (!FileTypeCheck::restrictMode(path, permissions, folder))
        throw SqliteError("cannot restrict the permissions of " + path.toStdString());
}
} // namespace

std::shared_ptr<SqliteDatabase> SqliteDatabase::open(const QString& path, const SqliteSchema& schema,
                                                     const SqliteOpenOptions& options)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw SqliteError("cannot create the database folder " + folder.toStdString());
    // Done before SQLite creates the file, so that a new file and its journal appear in a folder
    // already closed to others.
    if (options.privateFolder)
        makePrivate(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner, true);
    // SQLite opens whatever stands at the path (a pipe, a device behind a link) and writes
    // its journal beside it: only a regular file, or a new one, is opened.
    if (const std::optional<QString> refused = FileTypeCheck::refusal(path))
        throw SqliteError::cannotOpen(path.toStdString(), refused->toStdString());

    // This load has to succeed before the first call through sqlite(), which dereferences the
    // library without a check.
    QString missing;
    if (!LibSqlite::load(&missing))
        throw SqliteError("SQLite could not be loaded: " + missing.toStdString());
    sqlite3* raw = nullptr;
    const QByteArray encoded = QFile::encodeName(path);
    const int rc = sqlite().sqlite3_open_v2(encoded.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle that holds the message. The message is
        // copied into a string before the close frees it; with no handle, only the code can be
        // described.
        const std::string message = raw ? sqlite().sqlite3_errmsg(raw) : sqlite().sqlite3_errstr(rc);
        sqlite().sqlite3_close(raw);
        throw SqliteError::cannotOpen(path.toStdString(), message, rc);
    }
    // SQLite falls back to reading a file it may not write; every write would then fail, and
    // the mode below must not change behind a handle that cannot write.
    const bool readOnly = sqlite().sqlite3_db_readonly(raw, "main") == 1;
    if (readOnly && !options.readWhereUnwritable) {
        sqlite().sqlite3_close(raw);
        throw SqliteError::cannotOpen(path.toStdString(), "the file can only be read, not written", SQLITE_READONLY);
    }
    // From here the object owns the handle, so each throw below closes it through the destructor.
    std::shared_ptr<SqliteDatabase> db(new SqliteDatabase(raw, path));
    db->_readOnly = readOnly;
    db->noteIdentity();
    // Errors now carry detail in the higher bits: 267 is 11 + 256, and SqliteError::fileFault()
    // masks it back to 11, a damaged file.
    sqlite().sqlite3_extended_result_codes(raw, 1);
    // A lock held by another connection is waited for up to 5000 ms before a statement fails as
    // busy.
    sqlite().sqlite3_busy_timeout(raw, 5000);
    // Read before anything is written: a file that is not ours stays as it was.
    const int version = db->schemaVersion();
    // Version 0 alone is not enough: a file with tables whose version was never set also reads 0.
    // It counts as not new and, with a schema version of 1, is refused below as foreign.
    const bool isNew = version == 0 && !db->holdsObjects();
    if (!isNew && version > schema.version)
        throw SqliteError::newerFile("the database " + path.toStdString() + " was made by a newer version (schema "
                                     + std::to_string(version) + ")");
    if (!isNew && (version != schema.version || !db->holdsSchema(schema)))
        throw SqliteError::foreignFile("the database " + path.toStdString() + " holds another schema (version "
                                       + std::to_string(version) + ")");
    if (readOnly) {
        // Nothing is made or changed in a file that can only be read.
        if (isNew)
            throw SqliteError::cannotOpen(path.toStdString(), "the file can only be read, not written", SQLITE_READONLY);
        return db;
    }
    // Comes after the schema check, so a refused file keeps its mode.
    if (options.privateFolder)
        makePrivate(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner, false);
    if (options.secureDelete) {
        const SqliteRows mode = db->query(QStringLiteral("PRAGMA secure_delete=ON"), {}, Statement::once);
        if (mode.empty() || mode.front().values.empty() || mode.front().values[0] != SqliteValue(qint64(1)))
            throw SqliteError("secure deletion is not available for " + path.toStdString());
    }

    if (isNew) {
        // Only a file without tables takes a page size; our own integer, as below.
        if (options.newFilePageSize > 0)
            db->execute(QStringLiteral("PRAGMA page_size=%1").arg(options.newFilePageSize), {}, Statement::once);
        // If a creation statement fails, the rollback leaves version 0 and no tables, and the next
        // open treats the file as new again.
        db->transaction([&] {
            for (const QString& statement : schema.creationStatements)
                db->execute(statement, {}, Statement::once);
            // PRAGMA takes no bound parameters; the version is our own integer.
            db->execute(QStringLiteral("PRAGMA user_version=%1").arg(schema.version), {}, Statement::once);
        });
    }
    return db;
}

void SqliteDatabase::noteIdentity()
{
    struct stat info {};
    // When this fails the identity stays empty, and stillAtPath() can then tell only whether
    // something stands at the path.
    if (::stat(QFile::encodeName(_path).constData(), &info) == 0)
        _identity = std::pair(quint64(info.st_dev), quint64(info.st_ino));
}

bool SqliteDatabase::stillAtPath() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(_path).constData(), &info) != 0)
        return false;
    return !_identity || *_identity == std::pair(quint64(info.st_dev), quint64(info.st_ino));
}

SqliteDatabase::~SqliteDatabase()
{
    // The statements go first: sqlite3_close_v2 keeps a connection alive behind the scenes until
    // its last statement is finalized.
    for (auto& [sql, stmt] : _statements)
        sqlite().sqlite3_finalize(stmt);
    sqlite().sqlite3_close_v2(_db);
}

// Must directly follow the failed call, since the message is that of the connection's latest one.
// It is copied into the exception before unwinding resets or finalizes the statement.
void SqliteDatabase::fail(const char* what, int rc) const
{
    throw SqliteError(std::string(what) + ": " + sqlite().sqlite3_errmsg(_db), rc);
}

sqlite3_stmt* SqliteDatabase::prepare(const QString& sql, unsigned flags)
{
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    // The null last argument drops the position where parsing stopped, so the text should hold a
    // single statement.
    const int rc = sqlite().sqlite3_prepare_v3(_db, text.constData(), static_cast<int>(text.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail("preparing a statement failed", rc);
    ++_prepared;
    return stmt; // none for only whitespace or a comment
}

// The map owns what is returned; callers reset it but do not finalize it.
sqlite3_stmt* SqliteDatabase::keptStatement(const QString& sql)
{
    if (const auto kept = _statements.find(sql); kept != _statements.end())
        return kept->second;
    sqlite3_stmt* stmt = prepare(sql, SQLITE_PREPARE_PERSISTENT);
    if (!stmt)
        return nullptr;
    // Never reached by the fixed statements of our stores; a bound, not a cache policy.
    if (_statements.size() >= kMaxKeptStatements) {
        // With 64 kept, the 65th distinct text finalizes them all and the map starts again with
        // one. No kept statement may be in the middle of stepping here, so a row callback must not
        // run SQL through this object.
        for (auto& [keptSql, old] : _statements)
            sqlite().sqlite3_finalize(old);
        _statements.clear();
    }
    _statements.emplace(sql, stmt);
    return stmt;
}

template<typename RowFn>
void SqliteDatabase::run(const QString& sql, const SqliteParams& params, Statement use, RowFn&& onRow)
{
    // Declared before anything can throw, so a failed bind, step or row callback still cleans up.
    StatementGuard guard;
    guard.kept = use == Statement::kept;
    guard.stmt = guard.kept ? keptStatement(sql) : prepare(sql, 0);
    if (!guard.stmt)
        return;
    // SQLite would silently read an unbound parameter as NULL, so a wrong count is refused before
    // anything runs.
    if (static_cast<std::size_t>(sqlite().sqlite3_bind_parameter_count(guard.stmt)) != params.size())
        throw SqliteError("statement and arguments do not match in number");
    for (std::size_t i = 0; i < params.size(); ++i)
        bindValue(guard.stmt, static_cast<int>(i) + 1, params[i], _db);
    int rc;
    while ((rc = sqlite().sqlite3_step(guard.stmt)) == SQLITE_ROW)
        onRow(guard.stmt);
    if (rc != SQLITE_DONE)
        fail("running a statement failed", rc);
}

qint64 SqliteDatabase::execute(const QString& sql, const SqliteParams& params, Statement use)
{
    run(sql, params, use, [](sqlite3_stmt*) {});
    // Counts the latest INSERT, UPDATE or DELETE on the connection; after other statements, such
    // as BEGIN, it still shows the earlier count.
    return sqlite().sqlite3_changes64(_db);
}

SqliteRows SqliteDatabase::query(const QString& sql, const SqliteParams& params, Statement use)
{
    SqliteRows rows;
    std::vector<QString> columns;
    run(sql, params, use, [&](sqlite3_stmt* stmt) {
        const int count = sqlite().sqlite3_column_count(stmt);
        // Names are read once, at the first row, and copied into each row. A result without rows
        // therefore gives no column names either.
        if (columns.empty()) {
            for (int i = 0; i < count; ++i)
                columns.push_back(QString::fromUtf8(sqlite().sqlite3_column_name(stmt, i)));
        }
        SqliteRow row;
        row.columns = columns;
        for (int i = 0; i < count; ++i)
            row.values.push_back(columnValue(stmt, i));
        rows.push_back(std::move(row));
    });
    return rows;
}

// Belongs to the connection, so read it in the same job as the insert, before another job can
// insert.
qint64 SqliteDatabase::lastInsertRowId() const { return sqlite().sqlite3_last_insert_rowid(_db); }

// During an open this is the first real read of the file, as SQLite opens lazily: a file that is
// no database fails here with code 26, which counts as damaged.
int SqliteDatabase::schemaVersion()
{
    const SqliteRows rows = query(QStringLiteral("PRAGMA user_version"), {}, Statement::once);
    if (rows.empty() || rows.front().values.empty() || !std::holds_alternative<qint64>(rows.front().values[0]))
        throw SqliteError("cannot read the schema version");
    return static_cast<int>(std::get<qint64>(rows.front().values[0]));
}

bool SqliteDatabase::holdsObjects()
{
    return !query(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1"), {}, Statement::once).empty();
}

bool SqliteDatabase::holdsSchema(const SqliteSchema& schema)
{
    if (schema.creationStatements.empty())
        return true;
    // What the statements make, made where it costs nothing, compared by structure (not by
    // the statements' text, whose spacing an earlier version may have written otherwise).
    sqlite3* raw = nullptr;
    const int rc = sqlite().sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite().sqlite3_close(raw);
        throw SqliteError("cannot open a database in memory", rc);
    }
    SqliteDatabase reference(raw, QStringLiteral(":memory:"));
    for (const QString& statement : schema.creationStatements)
        reference.execute(statement, {}, Statement::once);

    // SqliteRow has no comparison of its own, so only the values are compared, in order.
    const auto valuesOf = [](const SqliteRows& rows) {
        std::vector<std::vector<SqliteValue>> values;
        for (const SqliteRow& row : rows)
            values.push_back(row.values);
        return values;
    };
    // Names beginning with sqlite_ are SQLite's internal objects, such as the automatic index
    // behind a UNIQUE column. Looping over the reference's objects alone is what lets the file
    // hold more.
    const SqliteRows objects = reference.query(
        QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT GLOB 'sqlite_*'"), {},
        Statement::once);
    for (const SqliteRow& object : objects) {
        const SqliteParams byName{object.text(QStringLiteral("name")).value_or(QString())};
        const QString sameObject = QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master WHERE name = ?");
        // An object absent from the file gives no rows against one expected row, and so fails.
        if (valuesOf(query(sameObject, byName, Statement::once)) != valuesOf(SqliteRows{object}))
            return false;
        // Table rows come in column order, so a column added, moved or retyped changes the result:
        // two columns expected and three found are unequal.
        const QString shape = object.text(QStringLiteral("type")) == QStringLiteral("table")
            ? QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)")
            : QStringLiteral("SELECT seqno, cid, name FROM pragma_index_info(?)");
        if (valuesOf(query(shape, byName, Statement::once)) != valuesOf(reference.query(shape, byName, Statement::once)))
            return false;
    }
    return true;
}

void SqliteDatabase::rollbackQuietly() noexcept
{
    // After some errors, such as a full disk, SQLite has already rolled back by itself, and
    // autocommit is on again. Calling sqlite3_exec directly throws nothing, so the exception that
    // led here passes on.
    if (!sqlite().sqlite3_get_autocommit(_db))
        sqlite().sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}
