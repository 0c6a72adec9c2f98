#include "view/app_fonts.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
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

namespace {
const FcChar8* fcText(const QByteArray& text) { return reinterpret_cast<const FcChar8*>(text.constData()); }

// The families of the application fonts fontconfig holds from the folder, in its order.
QStringList familiesFrom(const QByteArray& folder)
{
    QStringList families;
    FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
            !QByteArray(reinterpret_cast<const char*>(file)).startsWith(folder + '/') ||
            FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch)
            continue;
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family));
        if (!families.contains(name))
            families << name;
    }
    return families;
}

// A rule that keeps fontconfig from taking these files of the folder.
QByteArray rejectRule(const QDir& folder, const QStringList& files)
{
    QString globs;
    for (const QString& file : files)
        globs += QStringLiteral("<glob>%1</glob>").arg(folder.absoluteFilePath(file).toHtmlEscaped());
    return QStringLiteral("<fontconfig><selectfont><rejectfont>%1</rejectfont></selectfont></fontconfig>")
        .arg(globs)
        .toUtf8();
}
} // namespace

QStringList AppFonts::registerFiles()
{
    const QString folder = AppAssets::path(QStringLiteral("fonts"));
    if (folder.isEmpty()) {
        qWarning().noquote() << "Interface font" << AppTheme::kFontFamily
                             << "not found: no asset folder; using the system font";
        return {};
    }
    const QDir dir(folder);
    const QByteArray folderName = QFile::encodeName(dir.absolutePath());
    const QStringList found = dir.entryList({QStringLiteral("*.woff2"), QStringLiteral("*.woff"),
                                             QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                            QDir::Files, QDir::Name);
    const QStringList files = filesToLoad(found);
    if (familiesFrom(folderName).isEmpty()) {
        QStringList skipped = found;
        for (const QString& file : files)
            skipped.removeOne(file);
        // The folder goes to fontconfig whole: it keeps a cache of a folder's fonts (written
        // at the first start), where a file handed over on its own is read through, glyph
        // coverage and all, at every start.
        if (!skipped.isEmpty() &&
            !FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), fcText(rejectRule(dir, skipped)), FcTrue))
            qWarning().noquote() << "Font files could not be left out:" << skipped;
        if (FcConfigAppFontAddDir(nullptr, fcText(folderName))) {
            // A font the toolkit registers itself empties fontconfig's application fonts
            // just before this signal, and the toolkit lists its fonts again afterwards.
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp,
                             [folderName] { FcConfigAppFontAddDir(nullptr, fcText(folderName)); },
                             Qt::DirectConnection);
        } else {
            qWarning().noquote() << "Font folder could not be loaded:" << folder;
        }
    }
    // Where the toolkit listed its fonts before (a late call), it reads fontconfig's list only
    // when a font is registered through it: the files are then handed over one by one.
    if (!QFontDatabase::families().contains(AppTheme::kFontFamily))
        for (const QString& file : files)
            if (QFontDatabase::addApplicationFont(dir.filePath(file)) < 0)
                qWarning().noquote() << "Font could not be loaded:" << file;
    const QStringList families = familiesFrom(folderName);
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
