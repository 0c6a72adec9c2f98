#include "core/file_save.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "generated/app_localizations.h"

namespace {
QString saveSystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The file's own reason, or the system's last one when Qt kept none.
QString saveReasonOf(const QSaveFile& file, int error)
{
    if (file.error() != QFileDevice::NoError && !file.errorString().isEmpty()
        && file.errorString() != QLatin1String("Unknown error"))
        return file.errorString();
    return saveSystemReason(error != 0 ? error : EIO);
}

// The file the bytes end up in, found as QSaveFile finds it: the end of a chain of links.
QFileInfo saveFinalFile(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info;
}

// The rename is the folder's change: without this a power cut may undo it.
int syncFolderOf(const QFileInfo& file) { return FileSave::syncFolder(file.absolutePath()); }
} // namespace

FileSave::FileSave(const QString& path) : _path(path) {}

QString FileSave::finalFile(const QString& path) { return saveFinalFile(path).absoluteFilePath(); }

int FileSave::syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    // A file system that cannot sync a folder (EINVAL) has nothing more to write.
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    ::close(fd);
    return error;
}

FileSave::~FileSave() = default;

bool FileSave::open()
{
    const QFileInfo target = saveFinalFile(_path);
    if (target.exists() && !target.isFile())
        return fail(QStringLiteral("Not a regular file"));
    // A file the user made read-only stays as it is, whoever runs the program: root may
    // write it, and QSaveFile would put a new file of another mode in its place.
    struct stat before {};
    const bool existed = target.exists() && ::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &before) == 0;
    if (existed && (!(before.st_mode & S_IWUSR) || ::access(QFile::encodeName(target.absoluteFilePath()).constData(), W_OK) != 0))
        return fail(tr2("the file can only be read", "该文件只能读取"));
    _file = std::make_unique<QSaveFile>(_path);
    // Unbuffered: each write reaches the file at once, so a full disk shows in write() with
    // its reason, not later in a flush that keeps none.
    errno = 0;
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(saveReasonOf(*_file, errno));
    // The new file takes the old one's mode (QSaveFile makes it with the default one).
    if (existed && ::fchmod(_file->handle(), before.st_mode & 07777) != 0)
        return fail(saveSystemReason(errno));
    return true;
}

bool FileSave::write(const QByteArray& bytes)
{
    if (_failed || !_file)
        return false;
    // A short write is tried again with the rest: the system then gives its reason (a disk
    // with a few kilobytes free takes them and refuses the rest).
    qint64 at = 0;
    while (at < bytes.size()) {
        errno = 0;
        const qint64 written = _file->write(bytes.constData() + at, bytes.size() - at);
        if (written <= 0)
            return fail(saveReasonOf(*_file, errno));
        at += written;
    }
    return true;
}

bool FileSave::commit()
{
    if (_failed || !_file)
        return false;
    // QSaveFile syncs the file before it takes the target's place.
    errno = 0;
    if (!_file->commit())
        return fail(saveReasonOf(*_file, errno));
    _file.reset();
    if (const int error = syncFolderOf(saveFinalFile(_path)))
        return fail(saveSystemReason(error));
    return true;
}

bool FileSave::fail(const QString& reason)
{
    if (!_failed)
        _error = reason;
    _failed = true;
    if (_file)
        _file->cancelWriting();
    _file.reset(); // a save not committed removes its unnamed file
    return false;
}

std::optional<QString> FileSave::replace(const QString& path, const QByteArray& bytes)
{
    FileSave file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return std::nullopt;
    return file.errorString();
}
