/*
 * Draws a tile with a tinted background, a glyph badge on the left and a label above its value on
 * the right. setContent stores the content and requests a repaint, plus a new layout pass when the
 * line count changes. textRect() gives the area that both the font fitting and the painting use,
 * so the value is measured against the width it is drawn in. The height hint comes from the font
 * before shrinking, so it stays the same whatever the value says.
 */
#include "view/pages/monitor/monitor_overview_tile.h"

#include <QPainter>

#include "view/pages/monitor/monitor_fitted_text.h"

namespace {
constexpr int kOverviewPadding = 12;
constexpr int kBadge = 36;
constexpr int kOverviewIcon = 20;
} // namespace

MonitorOverviewTile::MonitorOverviewTile(const AppColorSpec& accent, QWidget* parent) : QWidget(parent), _accent(accent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MonitorOverviewTile::setContent(MonitorGlyph glyph, const QString& label, const QString& value, int maxLines)
{
    if (glyph == _glyph && label == _label && value == _value && maxLines == _maxLines)
        return;
    const bool resized = maxLines != _maxLines;
    _glyph = glyph;
    _label = label;
    _value = value;
    _maxLines = std::max(1, maxLines);
    // Line breaks become spaces, so a screen reader gets the label and value as one line.
    setAccessibleName(MonitorFittedText::accessibleLabel(label, QString(value).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    if (resized)
        updateGeometry();
    update();
}

QFont MonitorOverviewTile::valueFont() const
{
    QFont f = font();
    f.setBold(true);
    // A font sized in pixels has a point size of -1; adding to that would replace its size with a
    // tiny one, so it is left alone. Single-line values get 3 points extra, values with more lines
    // get 1.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() + (_maxLines > 1 ? 1 : 3));
    return MonitorFittedText::fit(f, _value, textRect().width());
}

QRect MonitorOverviewTile::textRect() const
{
    // The text starts at 12 + 36 + 10 = 58, and a tile 180 wide leaves 180 - 24 - 36 - 10 = 110
    // for it.
    return QRect(kOverviewPadding + kBadge + 10, kOverviewPadding, width() - 2 * kOverviewPadding - kBadge - 10, height() - 2 * kOverviewPadding);
}

QSize MonitorOverviewTile::sizeHint() const
{
    // Repeats the starting font of valueFont() without the fitting, so a change to the size steps
    // there has to be made here too. Fitting would make the height depend on the width and the
    // text.
    QFont f = font();
    f.setBold(true);
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() + (_maxLines > 1 ? 1 : 3));
    const QFontMetrics vm(f);
    const QFontMetrics lm(font());
    const int h = 2 * kOverviewPadding + lm.height() + 2 + vm.height() * _maxLines;
    return {180, std::max(kMinHeight, h)};
}

QSize MonitorOverviewTile::minimumSizeHint() const { return {120, sizeHint().height()}; }

void MonitorOverviewTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    // Colours are resolved on each paint, so a theme change needs just a repaint and nothing
    // stored goes stale.
    const QColor accent = _accent.resolve(theme.colors.accent);
    QColor tint = accent;
    tint.setAlphaF(theme.isDark() ? 0.12 : 0.07);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    // The half-pixel inset keeps the smoothed edge inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    const QRectF badge(kOverviewPadding, (height() - kBadge) / 2.0, kBadge, kBadge);
    QColor badgeFill = accent;
    badgeFill.setAlphaF(theme.isDark() ? 0.22 : 0.14);
    p.setBrush(badgeFill);
    p.drawRoundedRect(badge, 10, 10);
    MonitorGlyphs::paint(p, _glyph, QRectF(badge.center() - QPointF(kOverviewIcon / 2.0, kOverviewIcon / 2.0), QSizeF(kOverviewIcon, kOverviewIcon)),
                         accent);

    const QRect text = textRect();
    const QFontMetrics lm(font());
    const QFont vf = valueFont();
    const QFontMetrics vm(vf);
    // Counts the lines really present, not _maxLines, so a one-line value in a two-line tile is
    // still centred.
    const int lines = static_cast<int>(_value.count(QLatin1Char('\n'))) + 1;
    const int block = lm.height() + 2 + vm.height() * lines;
    // When label and value are taller than the area, the block starts at its top, so the label
    // stays visible and any overflow goes downwards.
    const int top = text.y() + std::max(0, (text.height() - block) / 2);
    p.setFont(font());
    p.setPen(theme.secondaryText);
    // The label keeps its size and is cut with an ellipsis when too long, while the value shrinks
    // instead.
    p.drawText(QRect(text.x(), top, text.width(), lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(_label, Qt::ElideRight, text.width()));
    p.setFont(vf);
    p.setPen(theme.text);
    p.drawText(QRect(text.x(), top + lm.height() + 2, text.width(), vm.height() * lines), Qt::AlignLeft | Qt::AlignTop,
               _value);
}
