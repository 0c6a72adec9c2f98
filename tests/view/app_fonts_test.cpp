#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>

#include "view/app_fonts.h"
#include "view/app_theme.h"

// The install script fetches IBM Plex Sans as woff2; Qt must load it from the asset folder.
TEST(AppFontsLoad, RegistersPlexFromTheAssetFolderAndMakesItTheApplicationFont)
{
    const QString fonts = QStringLiteral(QUORVANE_SOURCE_DIR "/assets/fonts");
    if (QDir(fonts).entryList({QStringLiteral("*.woff2")}, QDir::Files).isEmpty())
        GTEST_SKIP() << "no font files in " << fonts.toStdString() << " (run scripts/install-deps.sh)";
    qputenv("QUORVANE_ASSET_DIR", QByteArray(QUORVANE_SOURCE_DIR "/assets"));
    const QStringList families = AppFonts::load();
    qunsetenv("QUORVANE_ASSET_DIR");
    EXPECT_TRUE(families.contains(AppTheme::kFontFamily));
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), AppTheme::kFontFamily);
    EXPECT_TRUE(QFontDatabase::styles(AppTheme::kFontFamily).contains(QStringLiteral("Bold")));
    EXPECT_EQ(QApplication::font().families().value(1), AppFonts::kChineseFamily);
}
