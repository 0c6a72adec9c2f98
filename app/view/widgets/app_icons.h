#pragma once
// Monochrome vector glyphs of the shared elements, and tinting of any icon in a colour.
#include <QColor>
#include <QIcon>
#include <QPixmap>

enum class AppGlyph { info, checkCircle, warning, errorCircle, close, inbox, batteryCharging };

class AppIcons {
public:
    // A scalable icon in the theme's text colour; elements tint it with tinted().
    static QIcon icon(AppGlyph glyph);
    // The icon at size (logical pixels, device pixel ratio dpr) with every pixel in color.
    static QPixmap tinted(const QIcon& icon, const QColor& color, int size, qreal dpr);
};
