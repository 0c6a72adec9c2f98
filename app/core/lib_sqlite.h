#pragma once
// The SQLite functions, from libsqlite3 loaded the first time a database opens: linked, it
// was loaded at every start, and as it binds all its calls at load time (its own included)
// that cost as much as loading all of Qt Bluetooth, the keychain and muparser together.
// Header only, as CLibrary. Each function is named once, in the list below.
#include <sqlite3.h>

#include "tools/c_library.h"

#define QUORVANE_SQLITE_FUNCTIONS(X)                                                          \
    X(sqlite3_open_v2) X(sqlite3_close) X(sqlite3_close_v2) X(sqlite3_errmsg) X(sqlite3_errstr) \
    X(sqlite3_extended_result_codes) X(sqlite3_busy_timeout) X(sqlite3_prepare_v3)             \
    X(sqlite3_finalize) X(sqlite3_reset) X(sqlite3_clear_bindings) X(sqlite3_step)             \
    X(sqlite3_bind_parameter_count) X(sqlite3_bind_null) X(sqlite3_bind_int64)                 \
    X(sqlite3_bind_double) X(sqlite3_bind_text) X(sqlite3_bind_blob) X(sqlite3_column_count)   \
    X(sqlite3_column_name) X(sqlite3_column_type) X(sqlite3_column_int64)                      \
    X(sqlite3_column_double) X(sqlite3_column_text) X(sqlite3_column_blob)                     \
    X(sqlite3_column_bytes) X(sqlite3_changes64) X(sqlite3_last_insert_rowid)                  \
    X(sqlite3_get_autocommit) X(sqlite3_exec) X(sqlite3_db_readonly)

struct LibSqlite {
    QUORVANE_C_LIBRARY_TABLE(QUORVANE_SQLITE_FUNCTIONS)

    // The functions, or nullptr with why in *error.
    static const LibSqlite* load(QString* error)
    {
#ifdef Q_OS_WIN
        return CLibrary::loadOnce<LibSqlite>(QStringLiteral("sqlite3"), QString(), error);
#else
        return CLibrary::loadOnce<LibSqlite>(QStringLiteral("sqlite3"), QStringLiteral("0"), error);
#endif
    }
};
