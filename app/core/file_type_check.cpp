/*
 * Decides from the mode bits whether a path may be used, and words the refusal when it may not.
 * lstat looks at the path itself and stat then follows a link to its end, so a link and a direct
 * hit get different clauses. openForReading repeats the check on the open handle, because the path
 * can come to mean another file between the two calls. restrictMode also works on a handle, so the
 * kind it checks and the mode it sets belong to the same file.
 */
#include "core/file_type_check.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLoggingCategory>

#include "core/file_reason.h"
#include "generated/app_localizations.h"

Q_LOGGING_CATEGORY(lcFileTypeCheck, "quorvane.files.type")

namespace {
// In the user's language, as a notice names the file beside it.
QString itIs(mode_t mode)
{
    if (S_ISDIR(mode))
        return tr2("it is a directory", "它是一个文件夹");
    if (S_ISFIFO(mode))
        return tr2("it is a named pipe", "它是一个命名管道");
    if (S_ISSOCK(mode))
        return tr2("it is a socket", "它是一个套接字");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return tr2("it is a device", "它是一个设备");
    return tr2("it is not a regular file", "它不是普通文件");
}

QString linkTo(mode_t mode)
{
    if (S_ISDIR(mode))
        return tr2("it is a link to a directory", "它是指向文件夹的链接");
    if (S_ISFIFO(mode))
        return tr2("it is a link to a named pipe", "它是指向命名管道的链接");
    if (S_ISSOCK(mode))
        return tr2("it is a link to a socket", "它是指向套接字的链接");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return tr2("it is a link to a device", "它是指向设备的链接");
    return tr2("it is a link to something that is not a regular file", "它是指向非普通文件的链接");
}

QString systemReason(int error)
{
    qCInfo(lcFileTypeCheck).noquote() << "system error:" << QString::fromLocal8Bit(std::strerror(error));
    return FileReason::ofErrno(error);
}

// Builds the mode from the owner, group and other flags: ReadOwner with WriteOwner gives 0400 |
// 0200 = 0600. Qt's ReadUser, WriteUser and ExeUser are not in the table and add nothing.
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

// missingRefused decides only the case of nothing at path; a link whose target is missing is
// refused either way, since lstat finds the link.
std::optional<QString> refusalOf(const QString& path, bool missingRefused)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0) {
        if (errno == ENOENT && !missingRefused)
            return std::nullopt;
        return systemReason(errno);
    }
    if (S_ISREG(own.st_mode))
        return std::nullopt;
    if (!S_ISLNK(own.st_mode))
        return itIs(own.st_mode);
    struct stat target {};
    if (::stat(name.constData(), &target) != 0) {
        if (errno == ENOENT)
            return tr2("it is a link to a file that does not exist", "它是指向不存在的文件的链接");
        return systemReason(errno);
    }
    if (S_ISREG(target.st_mode))
        return std::nullopt;
    return linkTo(target.st_mode);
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
    // O_NONBLOCK keeps a pipe that took the file's place after the check from blocking the open;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(systemReason(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return refuse(S_ISREG(st.st_mode) ? systemReason(error) : itIs(st.st_mode));
    }
    // A regular file never waits; reads then behave as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>(path);
    // Once this succeeds the QFile owns fd and closes it; after a failure fd must still be closed
    // here.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        qCInfo(lcFileTypeCheck).noquote() << "cannot open" << path << ":" << file->errorString();
        return refuse(systemReason(EIO));
    }
    return file;
}

bool FileTypeCheck::restrictMode(const QString& path, QFileDevice::Permissions permissions, bool folder)
{
    // O_NOFOLLOW makes the open fail when path itself is a link; links among the folders above it
    // are still followed. The open asks for read access, so a file this user cannot read gives
    // false.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool kind = ::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    // fchmod replaces the whole mode, so bits not in permissions are cleared, set-id and sticky
    // bits included.
    const bool set = kind && ::fchmod(fd, toMode(permissions)) == 0;
    ::close(fd);
    return set;
}
