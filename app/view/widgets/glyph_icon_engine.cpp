/*
 * Prepares the painter, the ink and the pen for the 24-unit grid and leaves the shape to draw;
 * pixmap runs the same paint on a transparent pixmap.
 */
#include "view/widgets/glyph_icon_engine.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

QPixmap GlyphIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
}

void GlyphIconEngine::paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    if (mode == QIcon::Disabled)
        ink.setAlphaF(0.38);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(rect.topLeft());
    // The shorter side sets the scale: a 48 x 24 rect gives 1.0, and the glyph sits at its left
    // end.
    const qreal s = std::min(rect.width(), rect.height()) / 24.0;
    p->scale(s, s);
    p->setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    draw(*p, ink);
    p->restore();
}
