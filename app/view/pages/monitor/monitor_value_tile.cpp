/*
 * Paints a dot, a label and a value below them, with no child widgets. The size hint measures the
 * value at its full font size, while painting uses a font fitted to the actual width, so a long
 * value shrinks inside a tile whose height stays the same.
 */
#include "view/pages/monitor/monitor_value_tile.h"

#include <QPainter>

#include "view/pages/monitor/monitor_fitted_text.h"

namespace {
constexpr int kDot = 8;
constexpr int kTileGap = 6;
constexpr int kLineGap = 4;
} // namespace

MonitorValueTile::MonitorValueTile(const AppColorSpec& dot, QWidget* parent) : QWidget(parent), _dot(dot)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MonitorValueTile::setContent(const QString& label, const QString& value)
{
    if (label == _label && value == _value)
        return;
    _label = label;
    _value = value;
    setAccessibleName(MonitorFittedText::accessibleLabel(label, value));
    update();
}

QFont MonitorValueTile::labelFont() const
{
    QFont f = font();
    // A font set in pixels reports a point size of -1; it keeps its size, as an offset to -1 would
    // be meaningless.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() - 0.5);
    return f;
}

QFont MonitorValueTile::baseValueFont() const
{
    QFont f = font();
    f.setBold(true);
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() + 3);
    return f;
}

// Fitted anew from the current value and width at each call, so no stored font has to follow a
// resize.
QFont MonitorValueTile::valueFont() const { return MonitorFittedText::fit(baseValueFont(), _value, width()); }

QSize MonitorValueTile::sizeHint() const
{
    const QFontMetrics label(labelFont());
    const QFontMetrics value(baseValueFont());
    // With a label 16 high and a value 22 high the tile is 16 + 4 + 22 = 42 pixels high.
    return {std::max(label.horizontalAdvance(_label) + kDot + kTileGap, value.horizontalAdvance(_value)),
            std::max(label.height(), kDot) + kLineGap + value.height()};
}

// The small width lets a layout squeeze the tile, and the value's font then gives way; the height
// is not negotiable.
QSize MonitorValueTile::minimumSizeHint() const { return {40, sizeHint().height()}; }

void MonitorValueTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    const QFontMetrics lm(labelFont());
    // The same label height as in sizeHint(), so the value line below gets the room that was
    // planned for it.
    const int labelHeight = std::max(lm.height(), kDot);
    p.setPen(Qt::NoPen);
    p.setBrush(_dot.resolve(theme.colors.accent));
    // Centred on the label's line: at a height of 16 the dot starts at (16 - 8) / 2 = 4.
    p.drawEllipse(QRectF(0, (labelHeight - kDot) / 2.0, kDot, kDot));
    p.setFont(labelFont());
    p.setPen(theme.secondaryText);
    const QRect labelRect(kDot + kTileGap, 0, width() - kDot - kTileGap, labelHeight);
    p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, lm.elidedText(_label, Qt::ElideRight, labelRect.width()));
    p.setFont(valueFont());
    p.setPen(theme.text);
    p.drawText(QRect(0, labelHeight + kLineGap, width(), height() - labelHeight - kLineGap),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, _value);
}
