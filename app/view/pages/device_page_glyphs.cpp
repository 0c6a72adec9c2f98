/*
 * Turns a glyph value into a QIcon that draws its shape on demand instead of holding a picture.
 * icon() wraps a new engine around the value, and the engine's draw() picks the strokes for it.
 * The value is the engine's only state of its own, so copies are cheap and independent. draw()
 * sets no pen, so line width and colour have to be on the painter before it is called.
 */
#include "view/pages/device_page_glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include "view/widgets/glyph_icon_engine.h"

namespace {
class DevicePageGlyphEngine final : public GlyphIconEngine {
public:
    explicit DevicePageGlyphEngine(DevicePageGlyph glyph) : _glyph(glyph) {}
    // QIcon asks for a clone when a shared icon has to detach; the new engine belongs to whoever
    // asked.
    QIconEngine* clone() const override { return new DevicePageGlyphEngine(_glyph); }

protected:
    void draw(QPainter& p, const QColor& ink) const override
    {
        using G = DevicePageGlyph;
        // There is no default case: a glyph added to the enum without a case here draws nothing.
        // Coordinates run from the top left, with y growing downwards.
        switch (_glyph) {
        case G::chart:
            p.drawPolyline(QPolygonF({QPointF(3, 4), QPointF(3, 20), QPointF(21, 20)}));
            p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(10, 10), QPointF(14, 13), QPointF(20, 6)}));
            break;
        case G::overview:
            p.drawRoundedRect(QRectF(3, 3, 8, 8), 1.5, 1.5);
            p.drawRoundedRect(QRectF(13, 3, 8, 8), 1.5, 1.5);
            p.drawRoundedRect(QRectF(3, 13, 8, 8), 1.5, 1.5);
            p.drawRoundedRect(QRectF(13, 13, 8, 8), 1.5, 1.5);
            break;
        case G::current:
            // A polyline does not close itself, so the first point (13, 2) is repeated at the end.
            p.drawPolyline(QPolygonF({QPointF(13, 2), QPointF(5, 13), QPointF(12, 13), QPointF(11, 22),
                                      QPointF(19, 11), QPointF(12, 11), QPointF(13, 2)}));
            break;
        case G::thermometer:
            p.drawLine(QPointF(12, 4), QPointF(12, 14));
            // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock, so
            // this is the upper half circle. Its ends, (8.5, 5) and (15.5, 5), are where the two
            // side lines begin.
            p.drawArc(QRectF(8.5, 1.5, 7, 7), 0, 180 * 16);
            p.drawLine(QPointF(8.5, 5), QPointF(8.5, 14.5));
            p.drawLine(QPointF(15.5, 5), QPointF(15.5, 14.5));
            p.drawEllipse(QRectF(7, 14, 10, 8));
            break;
        case G::cell:
            p.drawRoundedRect(QRectF(7, 4, 10, 17), 2, 2);
            p.drawLine(QPointF(10, 2), QPointF(14, 2));
            p.drawLine(QPointF(10, 10), QPointF(14, 10));
            p.drawLine(QPointF(10, 15), QPointF(14, 15));
            break;
        case G::enlarge:
            p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
            p.drawLine(QPointF(20, 4), QPointF(13, 11));
            p.drawPolyline(QPolygonF({QPointF(10, 20), QPointF(4, 20), QPointF(4, 14)}));
            p.drawLine(QPointF(4, 20), QPointF(11, 13));
            break;
        // The arrows of enlarge turned round: the heads have their corners at the inner points
        // (14, 10) and (10, 14), and the shafts run outwards from there.
        case G::shrink:
            p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(14, 10), QPointF(20, 10)}));
            p.drawLine(QPointF(14, 10), QPointF(21, 3));
            p.drawPolyline(QPolygonF({QPointF(10, 20), QPointF(10, 14), QPointF(4, 14)}));
            p.drawLine(QPointF(10, 14), QPointF(3, 21));
            break;
        case G::save:
            p.drawPolyline(QPolygonF({QPointF(12, 3), QPointF(12, 15)}));
            p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
            p.drawPolyline(QPolygonF({QPointF(4, 16), QPointF(4, 20), QPointF(20, 20), QPointF(20, 16)}));
            break;
        case G::clear:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case G::receipt:
            // The points after (19, 21) zigzag between y 19 and 21 to give the torn lower edge,
            // ending at the starting point to close the outline.
            p.drawPolyline(QPolygonF({QPointF(5, 21), QPointF(5, 3), QPointF(19, 3), QPointF(19, 21),
                                      QPointF(16.5, 19), QPointF(14, 21), QPointF(12, 19), QPointF(10, 21),
                                      QPointF(7.5, 19), QPointF(5, 21)}));
            p.drawLine(QPointF(8.5, 8), QPointF(15.5, 8));
            p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
            break;
        case G::history:
            // Starts at 200 degrees and sweeps 300 clockwise to 260, leaving a 60 degree gap at
            // the lower left. The arrowhead drawn next sits by the starting end.
            p.drawArc(QRectF(3, 3, 18, 18), 200 * 16, -300 * 16);
            p.drawPolyline(QPolygonF({QPointF(2.5, 9), QPointF(4, 13), QPointF(7.5, 10.5)}));
            p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
            break;
        case G::deleteSweep:
            p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(4, 20), QPointF(12, 20), QPointF(13, 8)}));
            p.drawLine(QPointF(1.5, 6), QPointF(14.5, 6));
            p.drawLine(QPointF(6, 3.5), QPointF(10, 3.5));
            p.drawLine(QPointF(16, 9), QPointF(22, 9));
            p.drawLine(QPointF(16, 13.5), QPointF(21, 13.5));
            p.drawLine(QPointF(16, 18), QPointF(20, 18));
            break;
        case G::inbox:
            p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
            p.drawPolyline(QPolygonF({QPointF(3, 13), QPointF(8, 13), QPointF(9.5, 16), QPointF(14.5, 16),
                                      QPointF(16, 13), QPointF(21, 13)}));
            break;
        case G::valueTag:
            p.drawPolygon(QPolygonF({QPointF(3, 3), QPointF(12, 3), QPointF(21, 12), QPointF(12, 21), QPointF(3, 12)}));
            // Set after the tag's outline is drawn, so only the small dot is filled with it.
            p.setBrush(ink);
            p.drawEllipse(QPointF(7.5, 7.5), 1.2, 1.2);
            break;
        case G::location: {
            QPainterPath pin;
            // One continuous outline: from the tip up the left side to (5, 9), over the top, and
            // down the right side back to the tip.
            pin.moveTo(12, 21.5);
            pin.cubicTo(7, 15, 5, 12, 5, 9);
            // The negative sweep goes clockwise, over the top, from (5, 9) to (19, 9). It starts
            // exactly where the curve ended; otherwise arcTo() would add a joining line.
            pin.arcTo(QRectF(5, 2, 14, 14), 180, -180);
            pin.cubicTo(19, 12, 17, 15, 12, 21.5);
            p.drawPath(pin);
            p.drawEllipse(QPointF(12, 9), 2.5, 2.5);
            break;
        }
        }
    }

private:
    DevicePageGlyph _glyph;
};
} // namespace

// The QIcon takes ownership of the engine.
QIcon DevicePageGlyphs::icon(DevicePageGlyph glyph) { return QIcon(new DevicePageGlyphEngine(glyph)); }
