#pragma once
// A failed SQLite operation: the statement could not be prepared or run, the file could
// not be created or opened, or a row did not have the expected shape.
#include <stdexcept>
#include <string>

// Why a database file cannot be used at all, as opposed to a failure of one use (busy,
// locked, unreadable, a full disk), which says nothing about the file itself.
enum class SqliteFileFault {
    none,
    damaged, // SQLite cannot read it: cut short, overwritten, or no database at all
    foreign, // a database, but not of this schema (another program's, another version's)
};

class SqliteError : public std::runtime_error {
public:
    explicit SqliteError(const std::string& message, int code = 0) : std::runtime_error(message), _code(code) {}
    // The file holds another schema: opening it refused to write to it.
    static SqliteError foreignFile(const std::string& message)
    {
        SqliteError error(message);
        error._foreign = true;
        return error;
    }

    // Another schema of a later version of ours (user_version above ours): foreign all the
    // same, but told as what it is.
    static SqliteError newerFile(const std::string& message)
    {
        SqliteError error = foreignFile(message);
        error._newer = true;
        return error;
    }
    bool newerVersion() const { return _newer; }

    // A row that could never have been written so (not JSON where JSON was stored, a
    // column missing): the file is damaged as surely as when SQLite says so.
    static SqliteError damagedFile(const std::string& message)
    {
        SqliteError error(message);
        error._damaged = true;
        return error;
    }
    // The file could not be opened for use; reason is what the system or SQLite said.
    static SqliteError cannotOpen(const std::string& path, const std::string& reason, int code = 0)
    {
        SqliteError error("cannot open the database " + path + ": " + reason, code);
        error._reason = reason;
        return error;
    }

    // Why an open failed, without the path; empty for other failures.
    const std::string& reason() const { return _reason; }
    // The SQLite result code, 0 when the failure did not come from SQLite itself.
    int code() const { return _code; }
    SqliteFileFault fileFault() const
    {
        if (_foreign)
            return SqliteFileFault::foreign;
        if (_damaged)
            return SqliteFileFault::damaged;
        // SQLITE_CORRUPT and SQLITE_NOTADB, with or without their extended codes.
        const int primary = _code & 0xff;
        return primary == 11 || primary == 26 ? SqliteFileFault::damaged : SqliteFileFault::none;
    }

private:
    int _code;
    bool _foreign = false;
    bool _damaged = false;
    bool _newer = false;
    std::string _reason;
};
