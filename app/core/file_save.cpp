#include "core/file_save.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString saveSystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The file's own reason, or the system's last one when Qt kept none (a short write).
QString saveReasonOf(const QFile& file, int error)
{
    if (file.error() != QFileDevice::NoError && file.errorString() != QLatin1String("Unknown error"))
        return file.errorString();
    return saveSystemReason(error != 0 ? error : EIO);
}
} // namespace

FileSave::FileSave(const QString& path) : _path(path) {}

FileSave::~FileSave() { discard(); }

void FileSave::discard()
{
    if (!_file)
        return;
    _file->close();
    _file->remove();
    _file.reset();
    _record.reset();
}

bool FileSave::open()
{
    const QFileInfo info(_path);
    _target = info.isSymLink() ? info.symLinkTarget() : _path;
    const QFileInfo target(_target);
    if (target.exists() && !target.isFile())
        return fail(QStringLiteral("Not a regular file"));
    _record = std::make_unique<ScratchFiles::SaveRecord>(target.absolutePath());
    // Unbuffered: each write reaches the file at once, so a full disk shows in write().
    // The copy gets the old file's permissions, or a new file's.
    const QFileDevice::Permissions permissions = target.exists()
        ? target.permissions()
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther;
    for (int attempt = 0; attempt < 8; ++attempt) {
        _file = std::make_unique<QFile>(ScratchFiles::saveScratchName(_target));
        errno = 0;
        if (_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, permissions)) {
            if (target.exists())
                _file->setPermissions(permissions);
            return true;
        }
        const int error = errno;
        const QString reason = saveReasonOf(*_file, error);
        _file.reset();
        if (error != EEXIST) {
            _record.reset();
            return fail(reason);
        }
    }
    _record.reset();
    return fail(saveSystemReason(EEXIST));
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
    errno = 0;
    if (!_file->flush())
        return fail(saveReasonOf(*_file, errno));
    // Every byte on the disk before the copy takes the target's place.
    if (::fsync(_file->handle()) != 0)
        return fail(saveSystemReason(errno));
    _file->close();
    if (_file->error() != QFileDevice::NoError)
        return fail(_file->errorString());
    if (::rename(QFile::encodeName(_file->fileName()).constData(), QFile::encodeName(_target).constData()) != 0)
        return fail(saveSystemReason(errno));
    _file.reset();
    _record.reset();
    return true;
}

bool FileSave::fail(const QString& reason)
{
    if (!_failed)
        _error = reason;
    _failed = true;
    discard();
    return false;
}

std::optional<QString> FileSave::replace(const QString& path, const QByteArray& bytes)
{
    FileSave file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return std::nullopt;
    return file.errorString();
}
