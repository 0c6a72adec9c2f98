#pragma once
// A failed SQLite operation: the statement could not be prepared or run, the file could
// not be created or opened, or a row did not have the expected shape.
#include <stdexcept>
#include <string>

class SqliteError : public std::runtime_error {
public:
    explicit SqliteError(const std::string& message, int code = 0) : std::runtime_error(message), _code(code) {}
    // The SQLite result code, 0 when the failure did not come from SQLite itself.
    int code() const { return _code; }

private:
    int _code;
};
