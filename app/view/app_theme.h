#pragma once
// The light and the dark theme: palette, style sheet and the surface colours that the
// shared elements paint with, each built from one AppColors set by the same recipe.
#include <QColor>
#include <QPalette>
#include <QString>

#include "view/app_colors.h"
#include "view/theme_provider.h"

enum class AppBrightness { light, dark };

struct AppThemeData {
    AppBrightness brightness = AppBrightness::light;
    AppColors colors;
    QColor pageBackground;
    QColor divider;
    QColor text;
    QColor secondaryText;  // hints, placeholders, labels on tinted tiles: 4.5:1 on all of them
    QColor axisText;       // chart axis labels, in a smaller size
    QColor inputFill;
    QColor surface;    // the scheme's surface tone: progress tracks, neutral fills
    QColor onAccent;   // text and glyphs on an accent fill
    QPalette palette;
    QString styleSheet;

    bool isDark() const { return brightness == AppBrightness::dark; }
    // The tint chips and badges lay under their text: their tone at this alpha.
    qreal chipTint() const { return isDark() ? 0.20 : 0.12; }
    // The tint of tiles that hold secondary text.
    qreal tileTint() const { return isDark() ? 0.12 : 0.07; }
    // A text in a tone (chips, badges, state texts): the tone itself where it keeps 4.5:1 on
    // the tone's tint at `tint` over the cards and over the page, else the same hue darkened
    // (light theme) or lightened (dark theme) until it does.
    QColor toneText(const QColor& tone, qreal tint = 0) const;
};

class AppTheme {
public:
    static inline const QString kFontFamily = QStringLiteral("IBM Plex Sans");

    static const AppThemeData& lightTheme();
    static const AppThemeData& darkTheme();
    // The theme for a mode; system follows the platform's light or dark preference.
    static const AppThemeData& forMode(ThemeMode mode);
    // Whether the platform prefers dark colours (read once, before our palette is applied).
    static bool systemPrefersDark();

    // The theme in effect; light until a frame applies one.
    static const AppThemeData& current();
    // Makes the theme the application's: palette, style sheet and current().
    static void apply(const AppThemeData& theme);

    static AppThemeData _buildTheme(AppBrightness brightness, const AppColors& colors);
};
