#pragma once
// Reads a file named from outside (one the user picked, an asset, a settings file) only
// when it is a regular file of at most a given size. A named pipe would block the reader
// in open() and a device such as /dev/zero never ends: both are refused before opening.
#include <memory>
#include <stdexcept>

#include <QByteArray>
#include <QString>

class QFile;

class ChosenFileError : public std::runtime_error {
public:
    enum class Kind { notRegular, tooLarge, unreadable };
    ChosenFileError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , kind(kind)
    {
    }
    Kind kind;
};

class ChosenFile {
public:
    // True for a regular file, or a link that leads to one.
    static bool isRegular(const QString& path);
    // The whole file; throws ChosenFileError when it is not a regular file, holds more than
    // limit bytes (by its size or by what was read) or cannot be read.
    static QByteArray read(const QString& path, qint64 limit);
    // The file opened for reading, after the same checks, for a reader that takes it in
    // parts.
    static std::unique_ptr<QFile> open(const QString& path, qint64 limit);
};
