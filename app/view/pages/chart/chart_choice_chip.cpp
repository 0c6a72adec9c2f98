#include "view/pages/chart/chart_choice_chip.h"

#include <QEvent>
#include <QPainter>

#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"

ChartChoiceChip::ChartChoiceChip(const QIcon& icon, QWidget* parent) : QAbstractButton(parent)
{
    setIcon(icon);
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont ChartChoiceChip::labelFont() const
{
    QFont f = font();
    f.setBold(isChecked());
    return f;
}

QSize ChartChoiceChip::sizeHint() const
{
    QFont bold = font();
    bold.setBold(true);  // the width of the chosen form, so choosing moves nothing
    return {int(QFontMetricsF(bold).horizontalAdvance(text())) + 12 + 18 + 8 + 14, 36};
}

void ChartChoiceChip::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

void ChartChoiceChip::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppThemeContext::theme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = theme.colors.accent;
    fill.setAlphaF(isChecked() ? (theme.isDark() ? 0.22 : 0.12) : (underMouse() ? 0.06 : 0.0));
    p.setPen(QPen(isChecked() ? theme.colors.accent : theme.divider, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 10, 10);
    const QColor ink = isChecked() ? theme.colors.accent : theme.text;
    const qreal dpr = devicePixelRatioF();
    p.drawPixmap(QRect(12, (height() - 18) / 2, 18, 18), AppIcons::tinted(icon(), ink, 18, dpr));
    p.setFont(labelFont());
    p.setPen(ink);
    p.drawText(QRectF(12 + 18 + 8, 0, width() - 38 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
