#include "view/widgets/app_pill.h"

#include <QPainter>

AppPill::AppPill(const QString& text, const AppColorSpec& color, qreal backgroundOpacity, QWidget* parent)
    : QWidget(parent), _color(color), _opacity(backgroundOpacity)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(text);
}

void AppPill::setText(const QString& text)
{
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void AppPill::setColor(const AppColorSpec& color)
{
    _color = color;
    update();
}

QFont AppPill::pillFont() const
{
    QFont f = font();
    f.setWeight(QFont::Bold);
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() - 0.5);
    return f;
}

QSize AppPill::sizeHint() const
{
    const QFontMetrics fm(pillFont());
    return {fm.horizontalAdvance(_text) + 20, fm.height() + 8};
}

void AppPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    const QColor color = _color.resolve(theme.secondaryText);
    QColor fill = color;
    fill.setAlphaF(_opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const qreal radius = height() / 2.0;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    p.setPen(theme.toneText(color, _opacity));
    p.setFont(pillFont());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, _text);
}
