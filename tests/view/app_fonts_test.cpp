#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include "view/app_fonts.h"
#include "view/app_theme.h"
#include "support/test_paths.h"

namespace {
// The font files fontconfig holds as the application's from the folder.
QStringList applicationFontFiles(const QString& folder)
{
    QStringList files;
    FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
            QString::fromUtf8(reinterpret_cast<const char*>(file)).startsWith(folder + '/'))
            files << QString::fromUtf8(reinterpret_cast<const char*>(file));
    }
    return files;
}
} // namespace

// The install script fetches IBM Plex Sans as woff2; Qt must load it from the asset folder,
// each converted file once, and none of the compressed ones beside them.
TEST(AppFontsLoad, RegistersPlexFromTheAssetFolderAndMakesItTheApplicationFont)
{
    const QString fonts = TestPaths::source("/assets/fonts");
    if (QDir(fonts).entryList({QStringLiteral("*.woff2")}, QDir::Files).isEmpty())
        GTEST_SKIP() << "no font files in " << fonts.toStdString() << " (run scripts/install-deps.sh)";
    qputenv("QUORVANE_ASSET_DIR", TestPaths::source("/assets").toUtf8());
    const QStringList families = AppFonts::load();
    const QStringList registered = applicationFontFiles(QDir(fonts).absolutePath());
    AppFonts::load();
    qunsetenv("QUORVANE_ASSET_DIR");
    EXPECT_TRUE(families.contains(AppTheme::kFontFamily));
    QStringList converted = QDir(fonts).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    for (QString& file : converted)
        file = QDir(fonts).absoluteFilePath(file);
    QStringList sorted = registered;
    sorted.sort();
    EXPECT_EQ(sorted.join('\n').toStdString(), converted.join('\n').toStdString());
    EXPECT_EQ(applicationFontFiles(QDir(fonts).absolutePath()).size(), registered.size()) << "registered again";
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), AppTheme::kFontFamily);
    EXPECT_TRUE(QFontDatabase::styles(AppTheme::kFontFamily).contains(QStringLiteral("Bold")));
    EXPECT_EQ(QApplication::font().families(),
              QStringList({AppTheme::kFontFamily, AppFonts::kSymbolFamily, AppFonts::kChineseFamily,
                           AppFonts::kChineseFallbackFamily}));
}

// The install converts each woff2 to a TTF: that one is loaded, the woff2 only without it.
TEST(AppFontsLoad, PrefersTheConvertedFileOverTheCompressedOne)
{
    const QStringList found = {"A.ttf", "A.woff2", "B.woff2", "C.woff", "C.woff2", "D.otf", "D.woff", "E.woff"};
    EXPECT_EQ(AppFonts::filesToLoad(found), (QStringList{"A.ttf", "B.woff2", "C.woff2", "D.otf", "E.woff"}));
}

// Every temperature on the monitor ends in "℃", which Plex lacks; the fallback must draw it
// (WenQuanYi Micro Hei maps it to an empty glyph).
TEST(AppFontsLoad, DrawsTheCelsiusSignWithTheApplicationFont)
{
    qputenv("QUORVANE_ASSET_DIR", TestPaths::source("/assets").toUtf8());
    AppFonts::load();
    qunsetenv("QUORVANE_ASSET_DIR");
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        QFont font = QApplication::font();
        font.setPixelSize(40);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("℃"));
    }
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(inked, 40);
}
