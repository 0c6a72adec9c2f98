/*
 * Draws line icons from painter strokes instead of image files. AccessIcons::icon wraps an engine
 * whose only state of its own is the glyph, and the draw override picks the strokes by that value.
 * The strokes stay within a square of 24 units with y growing downwards. draw sets neither pen nor
 * brush, so line width, colour and fill are those of the painter it is handed.
 */
#include "view/widgets/access_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "view/widgets/glyph_icon_engine.h"

namespace {
// x and y are the centre of the head. Qt counts arc angles in sixteenths of a degree,
// anticlockwise from three o'clock, so 180 * 16 from 0 is the upper half of the box: for (9, 8) at
// scale 1 the shoulders run from x 2.5 to 15.5 and rise from y 19 to 13.
void person(QPainter& p, qreal x, qreal y, qreal scale)
{
    p.drawEllipse(QPointF(x, y), 3.5 * scale, 3.5 * scale);
    p.drawArc(QRectF(x - 6.5 * scale, y + 5 * scale, 13 * scale, 12 * scale), 0, 180 * 16);
}

class AccessGlyphEngine final : public GlyphIconEngine {
public:
    explicit AccessGlyphEngine(AccessGlyph glyph) : _glyph(glyph) {}
    // Copies of a QIcon share one engine until one of them detaches, which needs a separate engine
    // with the same glyph.
    QIconEngine* clone() const override { return new AccessGlyphEngine(_glyph); }

protected:
    void draw(QPainter& p, const QColor& ink) const override
    {
        switch (_glyph) {
        case AccessGlyph::edit: {
            QPainterPath pen;
            pen.moveTo(4, 20);
            pen.lineTo(5, 15.5);
            pen.lineTo(15.5, 5);
            pen.lineTo(19, 8.5);
            pen.lineTo(8.5, 19);
            pen.closeSubpath();
            p.drawPath(pen);
            p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
            break;
        }
        case AccessGlyph::remove:
            p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
            p.drawPolyline(QPolygonF({QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)}));
            p.drawPolyline(QPolygonF({QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)}));
            p.drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
            p.drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
            break;
        case AccessGlyph::add:
            p.drawLine(QPointF(12, 5), QPointF(12, 19));
            p.drawLine(QPointF(5, 12), QPointF(19, 12));
            break;
        case AccessGlyph::search:
            p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
            p.drawLine(QPointF(15, 15), QPointF(20, 20));
            break;
        case AccessGlyph::people:
            person(p, 9, 8, 1.0);
            // Half a turn from 270 degrees gives the right side of a head, and the next arc is the
            // upper right quarter of its box, so a second person seems to stand behind the first.
            p.drawArc(QRectF(14, 4.5, 6, 7), 270 * 16, 180 * 16);
            p.drawArc(QRectF(15, 13, 7, 12), 0, 90 * 16);
            break;
        case AccessGlyph::manageAccounts:
            person(p, 9.5, 8, 1.0);
            p.drawEllipse(QPointF(18, 17), 2.2, 2.2);
            // Six teeth, 60 degrees apart around (18, 17), run from 3.6 to 4.6 units out, clear of
            // the circle of radius 2.2. Without save and restore each translate and rotate would
            // add to the one before.
            for (int i = 0; i < 6; ++i) {
                p.save();
                p.translate(18, 17);
                p.rotate(i * 60);
                p.drawLine(QPointF(0, -3.6), QPointF(0, -4.6));
                p.restore();
            }
            break;
        case AccessGlyph::verifiedUser: {
            QPainterPath shield;
            shield.moveTo(12, 2.5);
            shield.lineTo(19.5, 5.5);
            shield.lineTo(19.5, 11);
            shield.cubicTo(19.5, 16, 16, 19.5, 12, 21.5);
            // Mirrors the curve above about x = 12 (19.5 against 4.5, 16 against 8), so the two
            // must change together.
            shield.cubicTo(8, 19.5, 4.5, 16, 4.5, 11);
            shield.lineTo(4.5, 5.5);
            shield.closeSubpath();
            p.drawPath(shield);
            p.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)}));
            break;
        }
        case AccessGlyph::back:
            p.drawLine(QPointF(5, 12), QPointF(19, 12));
            p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
            break;
        }
        Q_UNUSED(ink);
    }

private:
    AccessGlyph _glyph;
};
} // namespace

// The QIcon takes ownership of the engine.
QIcon AccessIcons::icon(AccessGlyph glyph) { return QIcon(new AccessGlyphEngine(glyph)); }
