#include "core/file_type_check.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace {
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

QString itIs(mode_t mode) { return QStringLiteral("it is ") + kindOf(mode); }

mode_t toMode(QFileDevice::Permissions p)
{
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto& [flag, bit] : bits)
        if (p.testFlag(flag))
            mode |= bit;
    return mode;
}

std::optional<QString> refusalOf(const QString& path, bool missingRefused)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0) {
        if (errno == ENOENT && !missingRefused)
            return std::nullopt;
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (S_ISREG(own.st_mode))
        return std::nullopt;
    if (!S_ISLNK(own.st_mode))
        return itIs(own.st_mode);
    struct stat target {};
    if (::stat(name.constData(), &target) != 0) {
        if (errno == ENOENT)
            return QStringLiteral("it is a link to a file that does not exist");
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (S_ISREG(target.st_mode))
        return std::nullopt;
    return QStringLiteral("it is a link to ") + kindOf(target.st_mode);
}
} // namespace

std::optional<QString> FileTypeCheck::refusal(const QString& path) { return refusalOf(path, false); }

std::optional<QString> FileTypeCheck::refusalOfExisting(const QString& path) { return refusalOf(path, true); }

std::unique_ptr<QFile> FileTypeCheck::openForReading(const QString& path, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::unique_ptr<QFile>();
    };
    // Asked first, so that no device is opened at all (opening some has effects of its
    // own); then what the open reached is checked on the handle, in case the file changed.
    if (const std::optional<QString> refused = refusalOfExisting(path))
        return refuse(*refused);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return refuse(S_ISREG(st.st_mode) ? QString::fromLocal8Bit(std::strerror(error)) : itIs(st.st_mode));
    }
    // A regular file never waits; reads then behave as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file->errorString());
    }
    return file;
}

bool FileTypeCheck::restrictMode(const QString& path, QFileDevice::Permissions permissions, bool folder)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool kind = ::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    const bool set = kind && ::fchmod(fd, toMode(permissions)) == 0;
    ::close(fd);
    return set;
}
