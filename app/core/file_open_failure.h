#pragma once
// Why the system refuses to open an existing file for reading and writing ("a folder stands
// in its place"), in the user's language, for telling the user why a stored file cannot be
// used; the system's own text goes to the log.
#include <optional>

#include <QString>

// None when the file opens, or does not exist.
std::optional<QString> fileOpenFailure(const QString& path);
