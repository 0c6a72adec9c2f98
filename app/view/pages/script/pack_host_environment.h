#pragma once
// What a pack page is told about the application around it: language, platform, the
// visual theme and the viewport, as one JSON object the page can style itself by.
#include <optional>

#include <QColor>
#include <QFont>
#include <QSizeF>

#include "core/json.h"
#include "view/app_colors.h"

class QWidget;

// The theme values the page's theme object is made of; an unset value takes its fallback.
struct PackThemeSource {
    bool dark = false;
    bool useMaterial3 = true;
    QColor scaffoldBackground;
    QColor divider;
    std::optional<AppColors> appColors;
    std::optional<QColor> cardColor;
    // Colour scheme.
    QColor primary, onPrimary, secondary, onSecondary, surface, onSurface, error, onError, onBackground;
    std::optional<QColor> tertiary, surfaceContainerHighest, onSurfaceVariant, outline;
    // Input fields.
    std::optional<QColor> inputFill, inputBorder, inputFocusedBorder;
    std::optional<double> inputBorderWidth, inputFocusedBorderWidth;
    // Corner radii; none where the shape is not a rounded rectangle.
    std::optional<double> cardRadius, inputRadius, buttonRadius;
    std::optional<double> buttonMinHeight;
    struct TextStyle {
        std::optional<double> fontSize;
        std::optional<QString> fontFamily;
        std::optional<int> fontWeight;
        std::optional<QColor> color;
        std::optional<double> height;
    };
    // bodyMedium, titleMedium, bodyLarge, titleLarge, labelLarge; none: not defined.
    std::optional<TextStyle> textStyles[5];

    // The application's theme in effect.
    static PackThemeSource current();
};

// "#rrggbb" in lower case, the alpha channel dropped.
QString packColorText(const QColor& color);
// The theme object of the environment.
Json packThemeJson(const PackThemeSource& source);
// The environment for the page at that place with that much room.
Json packHostEnvironment(const QWidget* place, const QSizeF& available);
// The factor the page scales mouse-wheel scrolling by, from the system's lines per notch
// (0 or less, or 0xFFFFFFFF for scrolling by pages, give the factor of 3 lines).
double packWheelScale(qint64 wheelScrollLines);
