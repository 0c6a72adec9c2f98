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

    // The SQLite result code, 0 when the failure did not come from SQLite itself.
    int code() const { return _code; }
    SqliteFileFault fileFault() const
    {
        if (_foreign)
            return SqliteFileFault::foreign;
        // SQLITE_CORRUPT and SQLITE_NOTADB, with or without their extended codes.
        const int primary = _code & 0xff;
        return primary == 11 || primary == 26 ? SqliteFileFault::damaged : SqliteFileFault::none;
    }

private:
    int _code;
    bool _foreign = false;
};
