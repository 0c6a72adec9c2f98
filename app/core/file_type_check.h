#pragma once
// What kind of file stands at a path, asked without opening it: a named pipe blocks open()
// until a writer comes, a device never ends or is written through, and a link may lead to
// either. A stored or chosen file is used only when it is a regular file, or a link whose
// final target is one.
#include <memory>
#include <optional>

#include <QFileDevice>
#include <QString>

class QFile;

class FileTypeCheck {
public:
    // None when path is a regular file, a link that ends at one, or nothing at all (a file
    // still to be made); otherwise why it cannot be used ("it is a named pipe", "it is a
    // link to a device"), in the user's language. Never opens the file.
    static std::optional<QString> refusal(const QString& path);
    // The same, but a missing file is refused too.
    static std::optional<QString> refusalOfExisting(const QString& path);

    // Opens path for reading without waiting on it (O_NONBLOCK), and keeps it only when
    // what was opened is a regular file; none, with why in *why, otherwise.
    static std::unique_ptr<QFile> openForReading(const QString& path, QString* why = nullptr);

    // Sets the mode of the regular file (or folder, when folder is true) at path itself,
    // never through a link nor on a device: false when path is anything else or the mode
    // cannot be set.
    static bool restrictMode(const QString& path, QFileDevice::Permissions permissions, bool folder = false);
};
