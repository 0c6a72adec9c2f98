#pragma once
// Why a file cannot be used, in the user's language: the system's error numbers and
// SQLite's result codes as short clauses ("the disk is full") for a notice that names the
// file. The system's or SQLite's own English text belongs in the log, never on screen.
#include <QString>

class FileReason {
public:
    // The clause for a system error number; a number without one of its own gets a
    // general clause with the number.
    static QString ofErrno(int error);
    // The clause for a SQLite result code (primary or extended).
    static QString ofSqlite(int code);
    // Why a database at path cannot be opened or written: the kind of thing in its place, or
    // the system's reason for the file that refuses (the database, a companion such as
    // another user's "-shm" or "-journal", or its folder), else SQLite's code. *file names
    // the one that refuses.
    static QString ofDatabase(const QString& path, int sqliteCode, QString* file = nullptr);
};
