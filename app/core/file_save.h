#pragma once
// Replaces a file as a whole or not at all, through QSaveFile: the bytes go to an unnamed
// file in the target's folder (O_TMPFILE, so a kill leaves nothing to sweep) that takes
// the target's place only once every one of them has reached the disk; the folder is then
// synced, so that a power cut cannot bring the old file back after a save said it was done.
// A link, or a chain of them, is written at the file it ends at, and keeps its mode; a
// target the user may not write, or made read-only (root included), is refused. A failed
// save leaves the old file as it was and gives the reason, taken at the step that failed.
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
    // The file a save of path ends up in: the end of a chain of links, as QSaveFile finds it.
    static QString finalFile(const QString& path);
    // Syncs a folder after a rename in it: 0, or the system's error.
    static int syncFolder(const QString& folder);

private:
    bool fail(const QString& reason);

    QString _path;
    std::unique_ptr<QSaveFile> _file;
    QString _error;
    bool _failed = false;
};
