/*
 * Paints one status flag as a rounded chip with a glyph and text. setContent() stores the new
 * state and asks for a new layout only when the chip's width can change, otherwise just for a
 * repaint. Colour and glyph are derived from the kind and the lit flag at paint time, so no copy
 * of them can go out of date.
 */
#include "view/pages/monitor/monitor_status_chip.h"

#include <QPainter>

#include "view/pages/monitor/monitor_fitted_text.h"

namespace {
constexpr int kChipIcon = 16;
constexpr int kHPad = 10;
constexpr int kChipGap = 6;
constexpr int kChipHeight = 32;
} // namespace

MonitorStatusChip::MonitorStatusChip(MonitorStatusKind kind, QWidget* parent) : QWidget(parent), _kind(kind)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MonitorStatusChip::setContent(const QString& label, const QString& stateText, bool lit, bool showState)
{
    if (label == _label && stateText == _stateText && lit == _lit && showState == _showState)
        return;
    // A state text that is not drawn cannot change the width, so its change alone leaves the
    // layout untouched.
    const bool resized = label != _label || showState != _showState || (showState && stateText != _stateText);
    _label = label;
    _stateText = stateText;
    _lit = lit;
    _showState = showState;
    // The state goes into the tooltip and the accessible name even when showState keeps it out of
    // the drawn text.
    const QString described = MonitorFittedText::accessibleLabel(label, stateText);
    setToolTip(described);
    setAccessibleName(described);
    if (resized)
        updateGeometry();
    update();
}

AppColorToken MonitorStatusChip::kindToken(MonitorStatusKind kind)
{
    switch (kind) {
    case MonitorStatusKind::mos:
        return AppColorToken::success;
    case MonitorStatusKind::error:
        return AppColorToken::danger;
    case MonitorStatusKind::warning:
        return AppColorToken::warning;
    }
    return AppColorToken::muted;
}

AppColorToken MonitorStatusChip::colorToken() const { return _lit ? kindToken(_kind) : AppColorToken::muted; }

MonitorGlyph MonitorStatusChip::glyph() const
{
    // An unlit chip differs in shape as well as colour, whatever its kind.
    if (!_lit)
        return MonitorGlyph::outlinedCircle;
    switch (_kind) {
    case MonitorStatusKind::error:
        return MonitorGlyph::error;
    case MonitorStatusKind::warning:
        return MonitorGlyph::warning;
    case MonitorStatusKind::mos:
        break;
    }
    return MonitorGlyph::filledCircle;
}

QString MonitorStatusChip::shownText() const
{
    return _showState ? _label + QStringLiteral("  ") + _stateText : _label;
}

QSize MonitorStatusChip::sizeHint() const
{
    QFont bold = font();
    bold.setBold(true);  // room for the lit form, so lighting a chip moves nothing
    // Besides the text the width takes 10 + 16 + 6 + 2 + 10 = 44 pixels, so a text 60 pixels wide
    // gives a chip of 104.
    const QFontMetrics fm(bold);
    // Two pixels of slack: the elision measures with fractional advances.
    return {kHPad + kChipIcon + kChipGap + fm.horizontalAdvance(shownText()) + 2 + kHPad, std::max(kChipHeight, fm.height() + 12)};
}

void MonitorStatusChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    const QColor color = AppThemeContext::token(theme.colors, colorToken());
    QColor fill = color;
    fill.setAlphaF(_lit ? theme.chipTint() : (theme.isDark() ? 0.10 : 0.06));
    QColor border = color;
    border.setAlphaF(_lit ? 0.55 : 0.30);
    // Half a pixel inwards puts the one-pixel border on whole pixels and keeps it inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    MonitorGlyphs::paint(p, glyph(), QRectF(kHPad, (height() - kChipIcon) / 2.0, kChipIcon, kChipIcon), color);
    const QRect text(kHPad + kChipIcon + kChipGap, 0, width() - kHPad * 2 - kChipIcon - kChipGap, height());
    // The text colour is worked out from the fill's opacity too, so the fill must be settled
    // before this.
    p.setPen(_lit ? theme.toneText(color, fill.alphaF()) : theme.secondaryText);
    QFont f = font();
    f.setBold(_lit);
    p.setFont(f);
    const QFontMetrics fm(f);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(shownText(), Qt::ElideRight, text.width()));
}
