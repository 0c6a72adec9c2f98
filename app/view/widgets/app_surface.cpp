/*
 * Draws a rounded card with a soft shadow around a single child widget. The layout keeps the child
 * inside the padding and leaves a strip at the bottom, which cardRect also leaves out, so that the
 * shadow has room there.
 */
#include "view/widgets/app_surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

AppSurface::AppSurface(QWidget* child, QWidget* parent) : AppSurface(child, Options{}, parent) {}

AppSurface::AppSurface(QWidget* child, Options options, QWidget* parent) : QWidget(parent), _options(options)
{
    auto* layout = new QVBoxLayout(this);
    // Room below the card for its shadow.
    layout->setContentsMargins(_options.padding + QMargins(0, 0, 0, kShadowExtent));
    if (child)
        setChild(child);
}

void AppSurface::setChild(QWidget* child)
{
    // Deleting the old child also takes it out of the layout, leaving the place free for the new
    // one.
    if (_child)
        delete _child;
    _child = child;
    if (child)
        layout()->addWidget(child);
}

QRectF AppSurface::cardRect() const { return QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadowExtent); }

void AppSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    const qreal radius = _options.cornerRadius;
    const QRectF card = cardRect();
    if (theme.colors.shadow.alpha() > 0) {
        // A soft shadow: a few offset outlines that fade out below the card.
        for (int i = kShadowExtent; i >= 1; --i) {
            QColor c = theme.colors.shadow;
            // With an extent of 3 the copies shifted by 3, 2 and 1 get a third, two thirds and all
            // of the shadow's alpha. The farthest is drawn first, and the card covers their
            // overlap.
            c.setAlphaF(c.alphaF() * (1.0 - (i - 1) / qreal(kShadowExtent)));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(card.translated(0, i), radius, radius);
        }
    }
    QColor border = theme.divider;
    border.setAlphaF(0.62);
    p.setPen(QPen(_options.borderColor.resolve(border), 1));
    p.setBrush(theme.colors.panel);
    p.drawRoundedRect(card, radius, radius);
}

void AppSurface::resizeEvent(QResizeEvent* event)
{
    if (_options.clip && _child) {
        // The mask follows the child's size, so it is rebuilt on resize. It is a region of whole
        // pixels, without smoothed edges.
        QPainterPath path;
        path.addRoundedRect(QRectF(_child->rect()), _options.cornerRadius, _options.cornerRadius);
        _child->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    QWidget::resizeEvent(event);
}

void AppSurface::setBorderColor(const AppColorSpec& color)
{
    _options.borderColor = color;
    update();
}
