#include "core/file_open_failure.h"

#include <QFile>
#include <QFileInfo>

std::optional<QString> fileOpenFailure(const QString& path)
{
    QFile file(path);
    // ExistingOnly: a missing file is not made here; nothing is written to one that opens.
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return std::nullopt;
    if (file.error() == QFileDevice::OpenError && !QFile::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    return file.errorString();
}
