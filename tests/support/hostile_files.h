#pragma once
// Files a user could pick that are no files to read: a named pipe (open() blocks until a
// writer comes), a link to a device that never ends, and a folder. Made in `folder`.
#include <sys/stat.h>

#include <vector>

#include <QDir>
#include <QFile>
#include <QString>

struct HostileFile {
    const char* what;
    QString path;
};

inline std::vector<HostileFile> makeHostileFiles(const QString& folder, const QString& suffix)
{
    const QDir dir(folder);
    const QString pipe = dir.filePath(QStringLiteral("pipe") + suffix);
    ::mkfifo(QFile::encodeName(pipe).constData(), 0600);
    const QString zero = dir.filePath(QStringLiteral("zero") + suffix);
    QFile::link(QStringLiteral("/dev/zero"), zero);
    const QString folderPick = dir.filePath(QStringLiteral("folder") + suffix);
    dir.mkpath(folderPick);
    return {{"a named pipe", pipe}, {"a link to /dev/zero", zero}, {"a folder", folderPick}};
}
