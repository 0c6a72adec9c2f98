#pragma once
// Replaces a file as a whole or not at all. The bytes go to a scratch copy beside the target
// (ScratchFiles names it, so that a start after a kill removes it) and are moved over the
// target only once every one of them has reached the disk. A failed save leaves the old file
// as it was and gives the system's reason, taken at the step that failed.
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include "core/scratch_files.h"

class QFile;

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
    bool fail(const QString& reason);
    void discard();

    QString _path;
    QString _target; // where the bytes end up: the path, or the file a link there leads to
    std::unique_ptr<ScratchFiles::SaveRecord> _record;
    std::unique_ptr<QFile> _file;
    QString _error;
    bool _failed = false;
};
