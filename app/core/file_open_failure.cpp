#include "core/file_open_failure.h"

#include <QFile>
#include <QFileInfo>

#include "core/file_type_check.h"

std::optional<QString> fileOpenFailure(const QString& path)
{
    // Never opened unless it is a regular file: a pipe would block, a device be touched.
    if (const std::optional<QString> refused = FileTypeCheck::refusal(path))
        return refused;
    QFile file(path);
    // ExistingOnly: a missing file is not made here; nothing is written to one that opens.
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return std::nullopt;
    if (file.error() == QFileDevice::OpenError && !QFile::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    return file.errorString();
}
