#include "core/file_open_failure.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "core/file_reason.h"
#include "core/file_type_check.h"

Q_LOGGING_CATEGORY(lcFileOpenFailure, "quorvane.files.open")

std::optional<QString> fileOpenFailure(const QString& path)
{
    // Never opened unless it is a regular file: a pipe would block, a device be touched.
    if (const std::optional<QString> refused = FileTypeCheck::refusal(path))
        return refused;
    // O_NOCTTY and no O_CREAT: a missing file is not made here; nothing is written to one
    // that opens.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const int error = errno;
    if (error == ENOENT && !QFileInfo(path).isSymLink())
        return std::nullopt;
    qCInfo(lcFileOpenFailure).noquote() << "cannot open" << path << ":" << std::strerror(error);
    return FileReason::ofErrno(error);
}
