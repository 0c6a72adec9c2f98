#include "core/chosen_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QFile>
#include <QFileInfo>

#include "core/file_type_check.h"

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
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        throw ChosenFileError(Kind::unreadable, "the file does not exist");
    if (const std::optional<QString> refused = FileTypeCheck::refusalOfExisting(path))
        throw ChosenFileError(Kind::notRegular, "not a regular file: " + refused->toStdString());
    // Opened without waiting, and checked again on the handle: a pipe put in its place
    // meanwhile is refused, not waited on.
    QString why;
    std::unique_ptr<QFile> file = FileTypeCheck::openForReading(path, &why);
    if (!file)
        throw ChosenFileError(FileTypeCheck::refusalOfExisting(path) ? Kind::notRegular : Kind::unreadable,
                              "cannot open the file: " + why.toStdString());
    if (file->size() > limit)
        throw tooLargeError(limit);
    return file;
}

QByteArray ChosenFile::read(const QString& path, qint64 limit)
{
    using Kind = ChosenFileError::Kind;
    const std::unique_ptr<QFile> opened = open(path, limit);
    QFile& file = *opened;
    // Into a buffer of the file's size and one byte more, which tells that it has ended
    // without growing the buffer (a copy of the whole file); in pieces, counted, as the
    // file may still grow while it is read, and then only by a piece at a time.
    constexpr qint64 chunkSize = 1 << 20;
    QByteArray bytes(qsizetype(std::min(file.size(), limit) + 1), Qt::Uninitialized);
    qsizetype at = 0;
    for (;;) {
        if (at == bytes.size())
            bytes.resize(at + qsizetype(std::min<qint64>(chunkSize, limit - at + 1)));
        const qint64 got = file.read(bytes.data() + at, std::min<qint64>(chunkSize, bytes.size() - at));
        if (got < 0)
            throw ChosenFileError(Kind::unreadable, "cannot read the file: " + file.errorString().toStdString());
        at += qsizetype(got);
        if (at > limit)
            throw tooLargeError(limit);
        if (got == 0) {
            // Shortened in place: the buffer is not made again.
            bytes.truncate(at);
            return bytes;
        }
    }
}
