#pragma once
// SQLite opens one database file read-only while the object lives, as it does a file the
// user may not write: tests run as root, whom no mode keeps from writing. A file system of
// SQLite's own (a VFS) in front of the default one, installed as the default.
#include <dlfcn.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include <QFile>
#include <QString>

class ReadOnlySqliteFile {
public:
    explicit ReadOnlySqliteFile(const QString& path)
    {
        // The library the application loads: the same one, loaded once.
        _library = dlopen("libsqlite3.so.0", RTLD_NOW);
        if (!_library)
            throw std::runtime_error("libsqlite3.so.0 cannot be loaded");
        const auto find = reinterpret_cast<sqlite3_vfs* (*)(const char*)>(dlsym(_library, "sqlite3_vfs_find"));
        _register = reinterpret_cast<int (*)(sqlite3_vfs*, int)>(dlsym(_library, "sqlite3_vfs_register"));
        _unregister = reinterpret_cast<int (*)(sqlite3_vfs*)>(dlsym(_library, "sqlite3_vfs_unregister"));
        s_real = find(nullptr);
        s_path = QFile::encodeName(path).toStdString();
        _vfs = *s_real;
        _vfs.pNext = nullptr;
        _vfs.zName = "quorvane-read-only-test";
        _vfs.xOpen = &openFile;
        _register(&_vfs, 1);
    }
    ~ReadOnlySqliteFile()
    {
        _unregister(&_vfs);
        dlclose(_library);
    }
    ReadOnlySqliteFile(const ReadOnlySqliteFile&) = delete;
    ReadOnlySqliteFile& operator=(const ReadOnlySqliteFile&) = delete;

private:
    static int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        if ((flags & SQLITE_OPEN_MAIN_DB) && name && s_path == name)
            flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        return s_real->xOpen(s_real, name, file, flags, outFlags);
    }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline std::string s_path;
    void* _library = nullptr;
    int (*_register)(sqlite3_vfs*, int) = nullptr;
    int (*_unregister)(sqlite3_vfs*) = nullptr;
    sqlite3_vfs _vfs{};
};
