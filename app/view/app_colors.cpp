#include "view/app_colors.h"

#include <algorithm>

namespace {
QColor argb(QRgb value) { return QColor::fromRgba(value); }

QColor mix(const QColor& a, const QColor& b, double t)
{
    auto channel = [t](float x, float y) { return x + (y - x) * t; };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                            channel(a.blueF(), b.blueF()), channel(a.alphaF(), b.alphaF()));
}
} // namespace

const AppColors& AppColors::light()
{
    static const AppColors colors{
        argb(0xFF028AF5), argb(0xFF16835A), argb(0xFFF59E0B), argb(0xFFD92D20), argb(0xFF2563EB),
        argb(0xFF7C5CFC), argb(0xFFF97316), argb(0xFF0E79B2), argb(0xFF64748B), argb(0xFFFFFFFF),
        argb(0x12172B4D), argb(0xFF3B82F6), argb(0xFFEF4444),
    };
    return colors;
}

const AppColors& AppColors::dark()
{
    static const AppColors colors{
        argb(0xFF4DAAF7), argb(0xFF39A878), argb(0xFFFFB93D), argb(0xFFEF5350), argb(0xFF5B8FF9),
        argb(0xFF9A83FC), argb(0xFFFF914D), argb(0xFF39A0CF), argb(0xFF94A3B8), argb(0xFF242424),
        argb(0x00000000), argb(0xFF60A5FA), argb(0xFFF87171),
    };
    return colors;
}

AppColors AppColors::lerp(const AppColors* other, double t) const
{
    if (!other)
        return *this;
    t = std::clamp(t, 0.0, 1.0);
    return AppColors{
        mix(accent, other->accent, t),   mix(success, other->success, t), mix(warning, other->warning, t),
        mix(danger, other->danger, t),   mix(info, other->info, t),       mix(violet, other->violet, t),
        mix(orange, other->orange, t),   mix(teal, other->teal, t),       mix(muted, other->muted, t),
        mix(panel, other->panel, t),     mix(shadow, other->shadow, t),   mix(minimum, other->minimum, t),
        mix(maximum, other->maximum, t),
    };
}
