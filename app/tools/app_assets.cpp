/*
 * Searches anew on each call and stops at the first place that is a folder.
 */
#include "tools/app_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "tools/app_library_path.h"

QString AppAssets::directory()
{
    const QString configured = qEnvironmentVariable("QUORVANE_ASSET_DIR");
    // A set variable is final: if it names no folder, the places below are not tried.
    if (!configured.isEmpty())
        return QFileInfo(configured).isDir() ? QDir(configured).absolutePath() : QString();
    const QString installed = AppLibraryPath::beside(QStringLiteral("assets"));
    if (QFileInfo(installed).isDir())
        return QDir(installed).absolutePath();
    QDir dir(QCoreApplication::applicationDirPath());
    // From /a/b/c/d this looks in d, c, b and a, then gives up.
    for (int level = 0; level < 4; ++level) {
        if (QFileInfo(dir.filePath(QStringLiteral("assets"))).isDir())
            return dir.absoluteFilePath(QStringLiteral("assets"));
        if (!dir.cdUp())
            break;
    }
    return {};
}

QString AppAssets::path(const QString& relative)
{
    const QString base = directory();
    return base.isEmpty() ? QString() : QDir(base).filePath(relative);
}
