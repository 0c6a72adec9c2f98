#pragma once
// Why the system refuses to open an existing file for reading and writing ("Is a directory",
// "Permission denied"), for telling the user why a stored file cannot be used.
#include <optional>

#include <QString>

// None when the file opens, or does not exist.
std::optional<QString> fileOpenFailure(const QString& path);
