#pragma once
// The named colours that screens use for meaning (success, warning, danger, ...), one
// immutable set per theme.
#include <QColor>

struct AppColors {
    QColor accent;
    QColor success;
    QColor warning;
    QColor danger;
    QColor info;
    QColor violet;
    QColor orange;
    QColor teal;
    QColor muted;
    QColor panel;
    QColor shadow;
    QColor minimum;
    QColor maximum;

    static const AppColors& light();
    static const AppColors& dark();

    // Every token interpolated linearly towards other at t (0..1); no other set gives this one.
    AppColors lerp(const AppColors* other, double t) const;

    bool operator==(const AppColors&) const = default;
};
