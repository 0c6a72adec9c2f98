#pragma once
// A file-system failure while a pack or a chosen file is read or written (the folder is not
// writable, the disk is full, the file went away): the path and the system's own text.
#include <stdexcept>

#include <QString>

class PackFileError : public std::runtime_error {
public:
    PackFileError(const QString& path, const QString& reason)
        : std::runtime_error((path + QStringLiteral(": ") + reason).toStdString())
    {
    }
};
