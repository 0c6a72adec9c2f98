#pragma once
// Replaces a file as a whole or not at all. The bytes go to a file beside the target and
// are moved over it only once every one of them has reached the disk: QSaveFile::commit
// (Qt 6.4) renames even when its last flush failed, so a full disk would swap the user's
// file for an empty one. A failed save leaves the old file as it was and gives the reason.
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

class QSaveFile;

class FileSave {
public:
    explicit FileSave(const QString& path);
    ~FileSave(); // throws away what was written unless committed
    FileSave(const FileSave&) = delete;
    FileSave& operator=(const FileSave&) = delete;

    bool open();
    // False once any write has failed; later writes are ignored.
    bool write(const QByteArray& bytes);
    // Moves the file over the target when every write went through; false otherwise.
    bool commit();
    QString errorString() const { return _error; }

    // The whole save in one call: none when saved, the reason when not.
    static std::optional<QString> replace(const QString& path, const QByteArray& bytes);

private:
    bool fail();

    std::unique_ptr<QSaveFile> _file;
    QString _error;
    bool _failed = false;
};
