/*
 * Turns the raw fraction into a bounded number and its label.
 */
#include "view/widgets/progress.h"

#include <algorithm>
#include <cmath>

double Progress::clampedFraction() const
{
    // NaN compares false with both bounds, so clamp would return it unchanged.
    if (std::isnan(fraction))
        return 0.0;
    return std::clamp(fraction, 0.0, 1.0);
}

std::optional<QString> Progress::percentText() const
{
    const double f = clampedFraction();
    if (!(f > 0.0))
        return std::nullopt;
    return QString::number(static_cast<int>(std::round(f * 100.0))) + QLatin1Char('%');
}
