#include "view/color_contrast.h"

#include <algorithm>
#include <cmath>

namespace {
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The text the control cards' light fills take: the themes' dark text tone.
const QColor kDarkText(0x15, 0x18, 0x1c);
} // namespace

double ColorContrast::luminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ColorContrast::ratio(const QColor& a, const QColor& b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ColorContrast::readableTextOn(const QColor& fill)
{
    const QColor white(Qt::white);
    const double onWhite = ratio(fill, white);
    const double onDark = ratio(fill, kDarkText);
    const QColor better = onWhite >= onDark ? white : kDarkText;
    if (std::max(onWhite, onDark) >= kNormalText)
        return better;
    return ratio(fill, white) >= ratio(fill, QColor(Qt::black)) ? white : QColor(Qt::black);
}

QColor ColorContrast::readableAsTextOn(const QColor& color, std::initializer_list<QColor> backgrounds)
{
    return readableAsTextOn(color, QList<QColor>(backgrounds));
}

QColor ColorContrast::over(const QColor& top, const QColor& under)
{
    const QColor t = top.toRgb();
    const QColor u = under.toRgb();
    const float a = t.alphaF();
    return QColor::fromRgbF(t.redF() * a + u.redF() * (1 - a), t.greenF() * a + u.greenF() * (1 - a),
                            t.blueF() * a + u.blueF() * (1 - a));
}

QColor ColorContrast::readableAsTextOn(const QColor& color, const QList<QColor>& backgrounds)
{
    double light = 0;
    for (const QColor& background : backgrounds)
        light += luminance(background);
    const QColor towards = light / std::max<qsizetype>(1, backgrounds.size()) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    const QColor from = color.toRgb();
    for (int step = 0; step <= 40; ++step) {
        const double t = step / 40.0;
        const QColor tried = QColor::fromRgbF(float(from.redF() + (towards.redF() - from.redF()) * t),
                                              float(from.greenF() + (towards.greenF() - from.greenF()) * t),
                                              float(from.blueF() + (towards.blueF() - from.blueF()) * t));
        bool reads = true;
        for (const QColor& background : backgrounds)
            reads = reads && ratio(tried, background) >= kNormalText;
        if (reads)
            return tried;
    }
    return towards;
}
