#pragma once
// The files that ship with the application under "assets/", as the pack host reads them:
// the list of packaged paths and one asset's bytes. Only regular files inside the asset
// folder count; a link that leads out of it is not an asset.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class PackAssetBundle {
public:
    // folder holds what "assets/..." names; by default the application's asset folder.
    explicit PackAssetBundle(QString folder = {});

    // Every packaged path, "assets/" and the path inside the folder, in a stable order.
    QCoro::Task<QStringList> manifest() const;
    // Throws PackFileError when the path names no packaged file or it cannot be read.
    QCoro::Task<QByteArray> load(QString path) const;

private:
    // The file's absolute path when it is a regular file inside the folder, else empty.
    QString resolve(const QString& relative) const;

    QString _folder;
};
