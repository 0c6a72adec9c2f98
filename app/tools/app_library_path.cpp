/*
 * Asks the dynamic loader which file holds this code and builds sibling paths from its folder.
 */
#include "tools/app_library_path.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QLibrary>

QString AppLibraryPath::beside(const QString& fileName)
{
    Dl_info info{};
    // Without a known location the bare name is returned, which leaves the search to the system's
    // loader.
    if (dladdr(reinterpret_cast<void*>(&AppLibraryPath::beside), &info) == 0 || !info.dli_fname)
        return fileName;
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') + fileName;
}

QFunctionPointer AppLibraryPath::resolve(const QString& fileName, const char* symbol, QString& error)
{
    QLibrary library(beside(fileName));
    const QFunctionPointer entry = library.resolve(symbol);
    if (!entry)
        error = library.errorString();
    return entry;
}
