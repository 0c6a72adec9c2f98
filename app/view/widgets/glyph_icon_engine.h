#pragma once
// The icon engine of the vector glyph sets: a glyph is drawn on a 24-unit grid in the
// application's text colour (faded when disabled), so plain icons follow the theme;
// badges tint them anyway.
#include <QColor>
#include <QIconEngine>

class GlyphIconEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;

protected:
    // Draws the glyph in grid units; the pen is ink, 2 units wide with round caps and
    // joins, and there is no brush. The painter's state is restored afterwards.
    virtual void draw(QPainter& p, const QColor& ink) const = 0;
};
