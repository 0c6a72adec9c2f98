#include "view/app_fonts.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

#include "tools/app_assets.h"
#include "view/app_theme.h"

QStringList AppFonts::load()
{
    QStringList families;
    const QString folder = AppAssets::path(QStringLiteral("fonts"));
    const QStringList files =
        folder.isEmpty() ? QStringList()
                         : QDir(folder).entryList({QStringLiteral("*.woff2"), QStringLiteral("*.woff"),
                                                   QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                                  QDir::Files, QDir::Name);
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
    QFont font = QApplication::font();
    font.setFamilies({AppTheme::kFontFamily, kSymbolFamily, kChineseFamily, kChineseFallbackFamily});
    QApplication::setFont(font);
    return families;
}
