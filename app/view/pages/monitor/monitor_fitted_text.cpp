/*
 * Shrinks a font until the widest line of a text fits a given width, measuring each line
 * separately. Text that already fits keeps its font, and at the minimum size the text may still be
 * too wide.
 */
#include "view/pages/monitor/monitor_fitted_text.h"

#include <QFontMetricsF>
#include <QStringList>

QFont MonitorFittedText::fit(QFont font, const QString& text, int width, qreal minPointSize)
{
    if (width <= 0 || text.isEmpty())
        return font;
    const QStringList lines = text.split(QLatin1Char('\n'));
    auto widest = [&lines](const QFont& f) {
        const QFontMetricsF fm(f);
        qreal w = 0;
        for (const QString& line : lines)
            w = std::max(w, fm.horizontalAdvance(line));
        return w;
    };
    const qreal needed = widest(font);
    // A font sized in pixels reports a point size of -1 and is returned unchanged.
    if (needed <= width || font.pointSizeF() <= 0)
        return font;
    // Text width grows about linearly with the size; one correction step covers hinting.
    qreal size = std::max(minPointSize, font.pointSizeF() * width / needed);
    font.setPointSizeF(size);
    // A 12 point font needing 150 for a width of 100 starts at 8, then drops in half points if it
    // is still too wide.
    while (size > minPointSize && widest(font) > width) {
        size = std::max(minPointSize, size - 0.5);
        font.setPointSizeF(size);
    }
    return font;
}
