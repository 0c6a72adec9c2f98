#include "core/chosen_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

bool ChosenFile::isRegular(const QString& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path.toStdU16String()), error);
}

namespace {
ChosenFileError tooLargeError(qint64 limit)
{
    return ChosenFileError(ChosenFileError::Kind::tooLarge, "larger than " + std::to_string(limit) + " bytes");
}
} // namespace

std::unique_ptr<QFile> ChosenFile::open(const QString& path, qint64 limit)
{
    using Kind = ChosenFileError::Kind;
    auto file = std::make_unique<QFile>(path);
    if (!file->exists())
        throw ChosenFileError(Kind::unreadable, "the file does not exist");
    if (!isRegular(path))
        throw ChosenFileError(Kind::notRegular, "not a regular file");
    // Opened without blocking and checked again as opened: a pipe put in its place since
    // the check would block open() and every read after it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ChosenFileError(Kind::unreadable, std::string("cannot open the file: ") + std::strerror(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw ChosenFileError(Kind::notRegular, "not a regular file");
    }
    if (opened.st_size > limit) {
        ::close(fd);
        throw tooLargeError(limit);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ChosenFileError(Kind::unreadable, "cannot open the file: " + file->errorString().toStdString());
    }
    return file;
}

QByteArray ChosenFile::read(const QString& path, qint64 limit)
{
    using Kind = ChosenFileError::Kind;
    const std::unique_ptr<QFile> opened = open(path, limit);
    QFile& file = *opened;
    // In pieces, counted: the file may grow while it is read.
    QByteArray bytes;
    bytes.reserve(qsizetype(file.size()));
    constexpr qint64 chunkSize = 1 << 20;
    for (;;) {
        const qint64 want = std::min<qint64>(chunkSize, limit - bytes.size() + 1);
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(want));
        const qint64 got = file.read(bytes.data() + at, want);
        if (got < 0)
            throw ChosenFileError(Kind::unreadable, "cannot read the file: " + file.errorString().toStdString());
        bytes.resize(at + qsizetype(got));
        if (bytes.size() > limit)
            throw tooLargeError(limit);
        if (got == 0)
            return bytes;
    }
}
