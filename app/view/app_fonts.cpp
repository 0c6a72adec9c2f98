#include "view/app_fonts.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>

#include "tools/app_assets.h"
#include "view/app_theme.h"

QStringList AppFonts::filesToLoad(const QStringList& found)
{
    // A compressed file is decompressed at every start: the uncompressed one is preferred.
    auto has = [&found](const QString& base, const char* suffix) { return found.contains(base + QLatin1String(suffix)); };
    QStringList files;
    for (const QString& file : found) {
        const QString base = QFileInfo(file).completeBaseName();
        const bool woff2 = file.endsWith(QLatin1String(".woff2"));
        const bool woff = file.endsWith(QLatin1String(".woff"));
        if ((woff2 || woff) && (has(base, ".ttf") || has(base, ".otf")))
            continue;
        if (woff && has(base, ".woff2"))
            continue;
        files << file;
    }
    return files;
}

QStringList AppFonts::load()
{
    const QStringList families = registerFiles();
    applyInterfaceFont();
    return families;
}

QStringList AppFonts::registerFiles()
{
    QStringList families;
    const QString folder = AppAssets::path(QStringLiteral("fonts"));
    const QStringList found =
        folder.isEmpty() ? QStringList()
                         : QDir(folder).entryList({QStringLiteral("*.woff2"), QStringLiteral("*.woff"),
                                                   QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                                  QDir::Files, QDir::Name);
    const QStringList files = filesToLoad(found);
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(QDir(folder).filePath(file));
        if (id < 0) {
            qWarning().noquote() << "Font could not be loaded:" << file;
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!families.contains(family))
                families << family;
    }
    if (!families.contains(AppTheme::kFontFamily))
        qWarning().noquote() << "Interface font" << AppTheme::kFontFamily << "missing from" << folder
                             << "(scripts/install-deps.sh fetches it); using the system font";
    return families;
}

void AppFonts::applyInterfaceFont()
{
    QFont font = QApplication::font();
    font.setFamilies({AppTheme::kFontFamily, kSymbolFamily, kChineseFamily, kChineseFallbackFamily});
    QApplication::setFont(font);
}
