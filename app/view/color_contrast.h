#pragma once
// Contrast of text on a fill as WCAG 2 measures it: from the relative luminance of the two
// colours, (lighter + 0.05) / (darker + 0.05), 1 to 21. Normal text needs 4.5.
#include <initializer_list>

#include <QColor>
#include <QList>

class ColorContrast {
public:
    static constexpr double kNormalText = 4.5;

    // The relative luminance of an opaque colour, 0 (black) to 1 (white).
    static double luminance(const QColor& color);
    static double ratio(const QColor& a, const QColor& b);
    // The text colour for a fill: white, or dark text on light fills, whichever reads
    // better; black where neither reaches 4.5 (one of white and black always does).
    static QColor readableTextOn(const QColor& fill);
    // The colour as text on every one of the backgrounds: itself where it reads on them,
    // else moved step by step towards black (light backgrounds) or white until it does.
    static QColor readableAsTextOn(const QColor& color, std::initializer_list<QColor> backgrounds);
    static QColor readableAsTextOn(const QColor& color, const QList<QColor>& backgrounds);
    // The colour laid at its own alpha over an opaque background, as a painter shows it.
    static QColor over(const QColor& top, const QColor& under);
};
