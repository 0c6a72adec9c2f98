// The environment a pack page styles itself by: colour texts, the theme's fallbacks, and
// the theme rules put into the host page.
#include <gtest/gtest.h>

#include <QWidget>

#include "view/app_theme.h"
#include "view/pages/script/pack_host_environment.h"
#include "view/pages/script/pack_page_assets.h"

namespace {
TEST(PackHostEnvironment, WritesColoursAsSixLowerCaseDigits)
{
    EXPECT_EQ(packColorText(QColor(0x12, 0xAB, 0xEF, 0)), packColorText(QColor(0x12, 0xAB, 0xEF)));
    EXPECT_EQ(packColorText(QColor(0x12, 0xAB, 0xEF)), QStringLiteral("#12abef"));
    EXPECT_EQ(packColorText(QColor(Qt::black)), QStringLiteral("#000000"));
    EXPECT_EQ(packColorText(QColor(1, 2, 3, 4)), QStringLiteral("#010203"));
}

TEST(PackHostEnvironment, UnsetThemeValuesTakeTheirFallbacks)
{
    PackThemeSource source;
    source.primary = QColor(0x11, 0x11, 0x11);
    source.secondary = QColor(0x22, 0x22, 0x22);
    source.surface = QColor(0x33, 0x33, 0x33);
    source.onSurface = QColor(0x44, 0x44, 0x44);
    source.onBackground = QColor(0x55, 0x55, 0x55);
    const Json theme = packThemeJson(source);
    EXPECT_EQ(theme["appColors"],
              (Json{{"success", "#222222"}, {"warning", "#222222"}, {"info", "#111111"}, {"muted", "#444444"},
                    {"panel", "#333333"}}));
    EXPECT_EQ(theme["inputDecoration"],
              (Json{{"fillColor", "#333333"}, {"borderColor", "#555555"}, {"focusedBorderColor", "#111111"},
                    {"borderWidth", 1.0}, {"focusedBorderWidth", 1.5}}));
    EXPECT_EQ(theme["shape"], (Json{{"cardRadius", 12.0}, {"inputRadius", 12.0}, {"buttonRadius", 12.0}}));
    EXPECT_EQ(theme["buttonMinHeight"], 44.0);
    EXPECT_EQ(theme["colorScheme"]["surfaceContainerHighest"], "#333333");
    EXPECT_EQ(theme["colorScheme"]["onSurfaceVariant"], "#444444");
    EXPECT_EQ(theme["colorScheme"]["outline"], "#555555");
    EXPECT_EQ(theme["textTheme"]["titleLarge"],
              (Json{{"fontSize", nullptr}, {"fontFamily", nullptr}, {"fontWeight", nullptr}, {"color", nullptr},
                    {"height", nullptr}}));

    source.tertiary = QColor(0x66, 0x66, 0x66);
    source.cardColor = QColor(0x77, 0x77, 0x77);
    source.onSurfaceVariant = QColor(0x88, 0x88, 0x88);
    const Json withMore = packThemeJson(source);
    EXPECT_EQ(withMore["appColors"]["success"], "#666666");
    EXPECT_EQ(withMore["appColors"]["panel"], "#777777");
    EXPECT_EQ(withMore["appColors"]["muted"], "#888888");
}

TEST(PackHostEnvironment, DescribesTheApplicationAroundThePage)
{
    QWidget place;
    AppTheme::apply(AppTheme::darkTheme());
    const Json environment = packHostEnvironment(&place, QSizeF(812.5, 600));
    AppTheme::apply(AppTheme::lightTheme());

    std::vector<std::string> keys;
    for (const auto& [key, value] : environment.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"locale", "platform", "theme", "viewport"}));
    EXPECT_EQ(environment["locale"], "en");
    const Json& theme = environment["theme"];
    EXPECT_EQ(theme["brightness"], "dark");
    EXPECT_EQ(theme["scaffoldBackgroundColor"], toStd(packColorText(AppTheme::darkTheme().pageBackground)));
    EXPECT_EQ(theme["appColors"]["success"], toStd(packColorText(AppColors::dark().success)));
    EXPECT_EQ(theme["spacing"], (Json{{"small", 12.0}, {"medium", 16.0}}));
    EXPECT_EQ(environment["viewport"]["width"], 812.5);
    EXPECT_EQ(environment["viewport"]["height"], 600.0);
    EXPECT_EQ(environment["viewport"]["padding"], (Json{{"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}, {"left", 0.0}}));

    // The host page's rule names the dark colour scheme and the page's two colours.
    const QString page = PackPageAssets::withTheme(
        QStringLiteral("<style>/* BMS_HOST_THEME */</style><style>/* BMS_HOST_THEME */</style>"), theme);
    EXPECT_EQ(page, QStringLiteral("<style>:root { color-scheme: dark; --bms-host-background: ")
                        + packColorText(AppTheme::darkTheme().pageBackground) + QStringLiteral("; --bms-host-foreground: ")
                        + packColorText(AppTheme::darkTheme().text)
                        + QStringLiteral("; }</style><style>/* BMS_HOST_THEME */</style>"));
}

TEST(PackHostEnvironment, WheelScaleFollowsTheLinesPerNotch)
{
    const std::pair<qint64, double> cases[] = {{3, 0.2}, {6, 0.1}, {1, 0.6}, {0, 0.2}, {-1, 0.2}, {0xFFFFFFFFLL, 0.2}};
    for (const auto& [lines, scale] : cases)
        EXPECT_DOUBLE_EQ(packWheelScale(lines), scale) << lines;
}

TEST(PackHostEnvironment, TheHostPageCarriesItsMarkersAndPolicy)
{
    const QString page = PackPageAssets::hostHtml();
    EXPECT_FALSE(page.contains(QLatin1String("/* BMS_HOST_FONTS */")));
    EXPECT_TRUE(page.contains(QLatin1String("/* BMS_HOST_THEME */")));
    EXPECT_TRUE(page.contains(QLatin1String("Content-Security-Policy")));
    EXPECT_TRUE(page.contains(QLatin1String("connect-src 'none'")));
    EXPECT_TRUE(PackPageAssets::sdkSource().contains(QLatin1String("__bmsPackHost")));
}
} // namespace
