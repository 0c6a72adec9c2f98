#pragma once
// One open SQLite database. Used only on the SQLite worker thread (SqliteWorker): every
// call below runs there, inside a job. Values always travel as bound parameters.
#include <memory>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "core/sqlite_error.h"
#include "core/sqlite_value.h"

struct sqlite3;
struct sqlite3_stmt;

// The schema a new file gets: the statements run once, in order, when the file is new
// (user_version 0), and the version is stored with them in one transaction.
struct SqliteSchema {
    int version = 1;
    std::vector<QString> creationStatements;
};

struct SqliteOpenOptions {
    // Deleted content is overwritten on disk.
    bool secureDelete = false;
    // The folder is created readable only by the user (0700) and the file 0600.
    bool privateFolder = false;
    // The page size a new file gets (0: SQLite's default); an existing file keeps its own.
    int newFilePageSize = 0;
    // A file that can be read but not written (a read-only disk, a file or folder this user
    // may not write) opens for reading, instead of being refused: what it holds can be
    // listed, and every write fails with SQLITE_READONLY.
    bool readWhereUnwritable = false;
};

class SqliteDatabase {
public:
    // Creates missing parent folders, opens or creates the file and applies the schema. A
    // file that SQLite cannot read fails with a damaged-file SqliteError, one that holds
    // another schema (other tables, another version) with a foreign-file one; neither is
    // written to.
    static std::shared_ptr<SqliteDatabase> open(const QString& path, const SqliteSchema& schema,
                                                const SqliteOpenOptions& options = {});
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Statements are prepared once per distinct SQL text and kept for the life of the
    // database (a bounded number of them); SQL whose text changes with its arguments (a
    // list of marks) is prepared for the one call.
    enum class Statement { kept, once };
    static constexpr std::size_t kMaxKeptStatements = 64;

    // Runs one statement; returns the number of rows it changed.
    qint64 execute(const QString& sql, const SqliteParams& params = {}, Statement use = Statement::kept);
    // Runs one statement and returns all its rows.
    SqliteRows query(const QString& sql, const SqliteParams& params = {}, Statement use = Statement::kept);
    qint64 lastInsertRowId() const;
    int schemaVersion();

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back and passes on.
    template<typename Fn>
    auto transaction(Fn&& fn)
    {
        execute(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                execute(QStringLiteral("COMMIT"));
            } else {
                auto result = fn();
                execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    const QString& path() const { return _path; }
    // Opened for reading only (readWhereUnwritable).
    bool readOnly() const { return _readOnly; }
    // The path still names the file opened: nobody removed it, renamed another over it or
    // removed its folder since.
    bool stillAtPath() const;
    // The file holds every table and index the schema's statements make, with their columns
    // (and may hold more).
    bool holdsSchema(const SqliteSchema& schema);
    // Statements prepared so far (tests use it to see that repeated calls reuse them).
    quint64 statementsPrepared() const { return _prepared; }

private:
    SqliteDatabase(sqlite3* db, QString path) : _db(db), _path(std::move(path)) {}
    void noteIdentity();
    template<typename RowFn>
    void run(const QString& sql, const SqliteParams& params, Statement use, RowFn&& onRow);
    sqlite3_stmt* prepare(const QString& sql, unsigned flags);
    sqlite3_stmt* keptStatement(const QString& sql);
    [[noreturn]] void fail(const char* what, int rc) const;
    // The file holds any table, index, view or trigger.
    bool holdsObjects();
    void rollbackQuietly() noexcept;

    sqlite3* _db;
    QString _path;
    std::map<QString, sqlite3_stmt*> _statements;
    quint64 _prepared = 0;
    bool _readOnly = false;
    // The opened file's device and inode, to tell it from one put in its place.
    std::optional<std::pair<quint64, quint64>> _identity;
};
