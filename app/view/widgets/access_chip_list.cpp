/*
 * Lays out chips of one height in lines and paints them. arrange() does the wrapping for both
 * heightForWidth() and paintEvent(), so the height reported to the layout matches what is drawn.
 * Chip widths come from the text, the icon and the current font, so a change of texts, icon or
 * font has to call updateGeometry().
 */
#include "view/widgets/access_chip_list.h"

#include <QEvent>
#include <QPainter>

#include "view/app_theme.h"

namespace {
constexpr int kGap = 6;
constexpr int kPadX = 10;
constexpr int kHeight = 26;
constexpr int kIcon = 14;
} // namespace

AccessChipList::AccessChipList(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AccessChipList::setChips(const QStringList& texts, const QIcon& icon)
{
    _texts = texts;
    _icon = icon;
    updateGeometry();
    update();
}

QSize AccessChipList::chipSize(const QString& text) const
{
    // With an icon, a text 60 wide gives 20 + 18 + 60 + 4 = 102.
    const int iconWidth = _icon.isNull() ? 0 : kIcon + 4;
    // A little slack: fractional glyph advances must not elide a text that fits.
    return {kPadX * 2 + iconWidth + fontMetrics().horizontalAdvance(text) + 4, kHeight};
}

QList<QRect> AccessChipList::arrange(int width) const
{
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (const QString& text : _texts) {
        QSize size = chipSize(text);
        // A chip wider than the line is cut to the line's width and its text elided later; the
        // floor of 1 keeps the rectangle from being empty at width 0.
        size.setWidth(std::min(size.width(), std::max(width, 1)));
        // The first chip of a line never wraps, which would leave an empty line. At width 200,
        // chips of 90, 90 and 50 start at 0 and 96; the third would end at 192 + 50 = 242, so it
        // goes to x 0, y 32.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += kHeight + kGap;
        }
        rects << QRect(QPoint(x, y), size);
        x += size.width() + kGap;
    }
    return rects;
}

int AccessChipList::heightForWidth(int width) const
{
    const QList<QRect> rects = arrange(width);
    // bottom() is the last row inside the rectangle, hence the 1: a second line at y 32 ends at 57
    // and gives a height of 58.
    return rects.isEmpty() ? 0 : rects.back().bottom() + 1;
}

QSize AccessChipList::sizeHint() const
{
    int width = 0;
    for (const QString& text : _texts)
        width += chipSize(text).width() + kGap;
    // The hint is all chips on one line, up to 480; beyond that the height is that of the wrapped
    // lines.
    return {std::min(width, 480), heightForWidth(std::min(width, 480))};
}

QSize AccessChipList::minimumSizeHint() const { return {kHeight, _texts.isEmpty() ? 0 : kHeight}; }

void AccessChipList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void AccessChipList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::current();
    const QColor accent = theme.colors.accent;
    QColor tint = accent;
    tint.setAlphaF(0.08);
    QColor border = accent;
    border.setAlphaF(0.35);
    const QList<QRect> rects = arrange(width());
    for (int i = 0; i < rects.size(); ++i) {
        // Half a pixel inwards, so the 1 pixel border lies on whole pixels and inside the chip.
        const QRectF r = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(border, 1));
        p.setBrush(tint);
        p.drawRoundedRect(r, kHeight / 2.0, kHeight / 2.0);
        int x = rects[i].left() + kPadX;
        if (!_icon.isNull()) {
            const QRect iconRect(x, rects[i].top() + (kHeight - kIcon) / 2, kIcon, kIcon);
            QPixmap pm = _icon.pixmap(QSize(kIcon, kIcon), devicePixelRatioF());
            QPainter tinted(&pm);
            // SourceIn keeps the icon's transparency and replaces its colours with the accent.
            tinted.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tinted.fillRect(pm.rect(), accent);
            // Painting on the pixmap has to end before the pixmap itself is drawn.
            tinted.end();
            p.drawPixmap(iconRect, pm);
            x += kIcon + 4;
        }
        p.setPen(theme.text);
        // What is left between icon and right padding; the 1 is needed because right() is the last
        // column inside. For the chip of 102 that is 101 - 10 - 28 + 1 = 64, enough for the text
        // of 60.
        const QRect textRect(x, rects[i].top(), rects[i].right() - kPadX - x + 1, kHeight);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(_texts[i], Qt::ElideRight, textRect.width()));
    }
}
