/*
 * Lists and loads files below one canonical folder. Both go through resolve, so a path left out of
 * the manifest for leading outside the folder is refused by load as well.
 */
#include "model/bms_script/pack_asset_bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "model/bms_script/pack_file_error.h"
#include "tools/app_assets.h"

namespace {
const QString kPrefix = QStringLiteral("assets/");
}

// The canonical path is empty when the folder does not exist; the manifest is then empty and every
// load fails.
PackAssetBundle::PackAssetBundle(QString folder)
    : _folder(QFileInfo(folder.isEmpty() ? AppAssets::directory() : folder).canonicalFilePath())
{
}

QString PackAssetBundle::resolve(const QString& relative) const
{
    if (_folder.isEmpty())
        return {};
    const QFileInfo file(QDir(_folder).filePath(relative));
    const QString real = file.canonicalFilePath();
    // Links and ".." are already resolved in this path. The added slash keeps a sibling such as
    // "assets-old" from passing as part of "assets".
    if (real.isEmpty() || !real.startsWith(_folder + QLatin1Char('/')))
        return {};
    return QFileInfo(real).isFile() ? real : QString();
}

QCoro::Task<QStringList> PackAssetBundle::manifest() const
{
    QStringList paths;
    if (_folder.isEmpty())
        co_return paths;
    const QDir root(_folder);
    // Folders reached through links are not entered; linked files are checked by resolve.
    QDirIterator it(_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (!resolve(relative).isEmpty())
            paths.append(kPrefix + relative);
    }
    // Directory iteration gives no dependable order.
    paths.sort();
    co_return paths;
}

QCoro::Task<QByteArray> PackAssetBundle::load(QString path) const
{
    // "assets/icons/a.png" is looked up as "icons/a.png"; a path without the prefix is refused.
    const QString file = path.startsWith(kPrefix) ? resolve(path.mid(kPrefix.size())) : QString();
    if (file.isEmpty())
        throw PackFileError(path, QStringLiteral("not a packaged asset"));
    QFile asset(file);
    if (!asset.open(QIODevice::ReadOnly))
        throw PackFileError(path, asset.errorString());
    co_return asset.readAll();
}
