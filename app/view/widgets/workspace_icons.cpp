/*
 * Turns a glyph value into a QIcon whose picture is drawn by code each time it is needed, at
 * whatever size is asked for. A request for a pixmap is passed on to paint(), which prepares a
 * scaled transparent image, lets draw() put the strokes on it and copies the result to the target.
 * In draw(), related glyphs share code by falling through: the first case sets a brush or pen or
 * adds an extra stroke, and the next draws the common shape. Cases may leave the painter's pen,
 * brush and composition mode changed, because that painter serves a single glyph.
 */
#include "view/widgets/workspace_icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {
// Drawn on a 24-unit grid; the "filled" forms (selected navigation items) are solid.
class WorkspaceGlyphEngine final : public QIconEngine {
public:
    explicit WorkspaceGlyphEngine(WorkspaceGlyph glyph) : _glyph(glyph) {}
    // QIcon clones its engine when a shared icon has to detach. The glyph is the only state, so a
    // new engine with the same value is a full copy.
    QIconEngine* clone() const override { return new WorkspaceGlyphEngine(_glyph); }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new pixmap has undefined contents, so it is cleared before anything is painted over
        // it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Read on every paint rather than stored, so an icon made earlier takes the new text
        // colour the next time it is painted.
        QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            ink.setAlphaF(0.38);
        // Drawn on a transparent image of its own: the filled forms cut their inner mark
        // out of the shape, which must not punch through whatever lies below the icon.
        const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        // Sized in device pixels so that the strokes stay sharp on scaled screens: a 24 by 24 rect
        // at a ratio of 1.5 gives a 36 by 36 image.
        QImage image(rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is read below.
            QPainter g(&image);
            g.setRenderHint(QPainter::Antialiasing);
            // The shorter side sets the scale, which keeps the glyph's proportions. At 36 pixels s
            // is 1.5, so the 2-unit pen becomes 3 pixels wide. In a rect that isn't square the
            // glyph starts at the top left corner.
            const qreal s = std::min(image.width(), image.height()) / 24.0;
            g.scale(s, s);
            g.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            g.setBrush(Qt::NoBrush);
            draw(g, ink);
        }
        // The target is given in logical units, and the whole image is fitted into it. That undoes
        // the enlargement by dpr.
        p->drawImage(QRectF(rect), image);
    }

private:
    // Sets the brush alone. The pen stays, so a filled shape keeps the outer size of its outlined
    // form.
    void fill(QPainter& p, const QColor& ink) const
    {
        p.setBrush(ink);
    }

    // The colour of an inner mark. In a filled form the mark is a hole, so that tinting the
    // icon (which recolours every opaque pixel) keeps it visible; the glyph is the last thing
    // drawn, so the cutting mode stays.
    static QColor mark(QPainter& p, bool filled, const QColor& ink)
    {
        if (!filled)
            return ink;
        // From here on, drawing removes what is already there, so the body of the glyph must be
        // drawn before mark() is called.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        // DestinationOut looks at the alpha of the source and ignores its colour. Opaque black
        // cuts a complete hole, whereas the disabled ink at 0.38 would remove only part of the
        // shape.
        return Qt::black;
    }

    void draw(QPainter& p, const QColor& ink) const
    {
        using G = WorkspaceGlyph;
        switch (_glyph) {
        case G::heartRateFilled:
            fill(p, ink);
            [[fallthrough]];
        case G::heartRate:
            p.drawRoundedRect(QRectF(3, 4, 18, 16), 3, 3);
            // After the fall-through both forms run this line, so _glyph is tested again to choose
            // between drawing the trace and cutting it out.
            p.setPen(QPen(mark(p, _glyph == G::heartRateFilled, ink), 2.0, Qt::SolidLine, Qt::RoundCap,
                          Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(9, 12), QPointF(10.5, 8), QPointF(13.5, 16),
                                      QPointF(15, 12), QPointF(19, 12)}));
            break;
        case G::battery:
        case G::batteryFull:
            p.drawRoundedRect(QRectF(7, 4.5, 10, 17), 2, 2);
            p.drawLine(QPointF(10, 2.5), QPointF(14, 2.5));
            // Without a pen the bars keep their exact size. A 2-unit outline would close the
            // 1-unit gaps between them.
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            // The partial form has five bars, 1.6 high and 2.6 apart: they start at 7, 9.6, 12.2,
            // 14.8 and 17.4, and the last ends at 19. The full form is one block from 6.5 to 19.5.
            if (_glyph == G::batteryFull)
                p.drawRect(QRectF(9, 6.5, 6, 13));
            else
                for (int i = 0; i < 5; ++i)
                    p.drawRect(QRectF(9, 7 + i * 2.6, 6, 1.6));
            break;
        case G::batterySaverFilled:
            fill(p, ink);
            [[fallthrough]];
        case G::batterySaver:
            p.drawRoundedRect(QRectF(7, 4.5, 10, 17), 2, 2);
            p.drawLine(QPointF(10, 2.5), QPointF(14, 2.5));
            p.setPen(QPen(mark(p, _glyph == G::batterySaverFilled, ink), 1.8, Qt::SolidLine, Qt::RoundCap));
            // The plus is centred on (12, 13), the middle of a body that runs from 4.5 to 21.5.
            p.drawLine(QPointF(12, 10), QPointF(12, 16));
            p.drawLine(QPointF(9, 13), QPointF(15, 13));
            break;
        case G::tuneFilled:
            // These lines enclose no area that could be filled, so the selected form uses a
            // heavier pen instead: 2.8 against 2.
            p.setPen(QPen(ink, 2.8, Qt::SolidLine, Qt::RoundCap));
            [[fallthrough]];
        case G::tune:
            p.drawLine(QPointF(4, 6), QPointF(20, 6));
            p.drawLine(QPointF(4, 12), QPointF(20, 12));
            p.drawLine(QPointF(4, 18), QPointF(20, 18));
            p.setBrush(ink);
            p.drawEllipse(QPointF(15, 6), 2, 2);
            p.drawEllipse(QPointF(8, 12), 2, 2);
            p.drawEllipse(QPointF(13, 18), 2, 2);
            break;
        case G::receiptFilled:
            fill(p, ink);
            [[fallthrough]];
        case G::receipt: {
            QPainterPath path;
            path.moveTo(5, 3);
            path.lineTo(19, 3);
            path.lineTo(19, 21);
            // The lower edge runs back to the left in a zigzag between 21 and 19.5, like torn
            // paper.
            path.lineTo(16.5, 19.5);
            path.lineTo(14, 21);
            path.lineTo(12, 19.5);
            path.lineTo(10, 21);
            path.lineTo(7.5, 19.5);
            path.lineTo(5, 21);
            path.closeSubpath();
            p.drawPath(path);
            p.setPen(QPen(mark(p, _glyph == G::receiptFilled, ink), 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8.5, 8), QPointF(15.5, 8));
            p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
            break;
        }
        case G::remoteFilled:
            fill(p, ink);
            [[fallthrough]];
        case G::remote:
            p.drawRoundedRect(QRectF(8, 3, 8, 18), 2.5, 2.5);
            p.setPen(Qt::NoPen);
            // The buttons are solid dots, so the mark colour goes into the brush here and not into
            // the pen.
            p.setBrush(mark(p, _glyph == G::remoteFilled, ink));
            p.drawEllipse(QPointF(12, 8), 1.6, 1.6);
            p.drawEllipse(QPointF(12, 13), 1.2, 1.2);
            p.drawEllipse(QPointF(12, 17), 1.2, 1.2);
            break;
        case G::chartFilled:
            p.setPen(QPen(ink, 2.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            [[fallthrough]];
        case G::chart:
            p.drawPolyline(QPolygonF({QPointF(3, 3), QPointF(3, 21), QPointF(21, 21)}));
            p.drawPolyline(QPolygonF({QPointF(6, 16), QPointF(10, 11), QPointF(14, 14), QPointF(20, 6)}));
            break;
        case G::codeFilled:
            p.setPen(QPen(ink, 2.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            [[fallthrough]];
        case G::code:
            p.drawPolyline(QPolygonF({QPointF(8, 6), QPointF(3, 12), QPointF(8, 18)}));
            p.drawPolyline(QPolygonF({QPointF(16, 6), QPointF(21, 12), QPointF(16, 18)}));
            p.drawLine(QPointF(14, 4), QPointF(10, 20));
            break;
        case G::bluetoothSearching:
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // This one runs from -60 to 60 degrees and so bulges to the right of the shared
            // symbol.
            p.drawArc(QRectF(15, 8, 6, 8), -60 * 16, 120 * 16);
            [[fallthrough]];
        case G::bluetooth:
            // One continuous stroke: the two diagonals cross, and the upright from 21 to 3 joins
            // their outer ends.
            p.drawPolyline(QPolygonF({QPointF(6.5, 7), QPointF(17, 16.5), QPointF(11.5, 21), QPointF(11.5, 3),
                                      QPointF(17, 7.5), QPointF(6.5, 17)}));
            break;
        case G::usb:
            p.drawLine(QPointF(12, 3), QPointF(12, 19));
            p.drawPolyline(QPolygonF({QPointF(12, 15), QPointF(7, 11), QPointF(7, 8)}));
            p.drawPolyline(QPolygonF({QPointF(12, 13), QPointF(17, 9), QPointF(17, 6)}));
            p.setBrush(ink);
            p.drawEllipse(QPointF(12, 20), 1.8, 1.8);
            p.drawRect(QRectF(15.5, 4.5, 3, 2));
            p.drawEllipse(QPointF(7, 7), 1.4, 1.4);
            break;
        case G::cable:
            p.drawRoundedRect(QRectF(4, 3, 6, 6), 1.5, 1.5);
            p.drawRoundedRect(QRectF(14, 15, 6, 6), 1.5, 1.5);
            p.drawPolyline(QPolygonF({QPointF(7, 9), QPointF(7, 15), QPointF(17, 9), QPointF(17, 15)}));
            break;
        case G::addLink:
            p.drawLine(QPointF(18, 14), QPointF(18, 22));
            p.drawLine(QPointF(14, 18), QPointF(22, 18));
            [[fallthrough]];
        case G::link:
            // Two rounded links meet at x = 12, and the line from 8 to 16 bridges them.
            p.drawRoundedRect(QRectF(2, 8, 10, 8), 4, 4);
            p.drawRoundedRect(QRectF(12, 8, 10, 8), 4, 4);
            p.drawLine(QPointF(8, 12), QPointF(16, 12));
            break;
        case G::personFilled:
            fill(p, ink);
            [[fallthrough]];
        case G::person:
            p.drawEllipse(QPointF(12, 8), 4, 4);
            // The upper half of a circle centred on (12, 21) forms the shoulders, closed by a flat
            // base. Its top at 13 lies just below the head, which ends at 12.
            p.drawChord(QRectF(4, 13, 16, 16), 0, 180 * 16);
            break;
        case G::devices:
            p.drawRoundedRect(QRectF(3, 4, 13, 10), 1.5, 1.5);
            p.drawLine(QPointF(6, 18), QPointF(13, 18));
            p.drawRoundedRect(QRectF(16, 9, 5, 11), 1.5, 1.5);
            break;
        case G::tag: {
            QPainterPath path;
            path.moveTo(3, 3);
            path.lineTo(12, 3);
            path.lineTo(21, 12);
            path.lineTo(12, 21);
            path.lineTo(3, 12);
            path.closeSubpath();
            p.drawPath(path);
            p.setBrush(ink);
            p.drawEllipse(QPointF(7.5, 7.5), 1.3, 1.3);
            break;
        }
        case G::refresh:
            // Starts at 60 degrees and sweeps 290, up to 350, which leaves a gap of 70 degrees at
            // the right. The arrowhead sits at the starting end, near (16, 5).
            p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
            p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(17.5, 5.2), QPointF(15, 8.5)}));
            break;
        case G::chevronLeft:
            p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
            break;
        case G::chevronRight:
            p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
            break;
        case G::chevronDown:
            p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(12, 16), QPointF(19, 9)}));
            break;
        case G::check:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawPolyline(QPolygonF({QPointF(8, 12.3), QPointF(10.8, 15), QPointF(16, 9.5)}));
            break;
        case G::visibilityOff: // the eye struck through
            p.drawLine(QPointF(4, 4), QPointF(20, 20));
            [[fallthrough]];
        case G::visibility: { // an eye
            QPainterPath eye(QPointF(2, 12));
            // A quadratic curve goes only halfway to its control point: from y = 12 towards 2 the
            // lid peaks at 7, and the lower one reaches 17. The iris, from 9 to 15, fits between
            // them.
            eye.quadTo(QPointF(12, 2), QPointF(22, 12));
            eye.quadTo(QPointF(12, 22), QPointF(2, 12));
            p.drawPath(eye);
            p.drawEllipse(QPointF(12, 12), 3, 3);
            break;
        }
        case G::lightMode: // a sun
            p.drawEllipse(QPointF(12, 12), 4, 4);
            for (int i = 0; i < 8; ++i) {
                // A unit vector for each multiple of 45 degrees, stretched to 7 and 9.5. The first
                // ray runs from (19, 12) to (21.5, 12), clear of the disc of radius 4.
                const QLineF ray = QLineF::fromPolar(1, i * 45.0);
                p.drawLine(QPointF(12, 12) + ray.p2() * 7, QPointF(12, 12) + ray.p2() * 9.5);
            }
            break;
        case G::darkMode: { // a crescent moon
            QPainterPath moon;
            moon.addEllipse(QPointF(12, 12), 8.5, 8.5);
            QPainterPath bite;
            bite.addEllipse(QPointF(17, 8), 7, 7);
            // The second circle covers the first one's centre, so what remains is a thin crescent
            // at the lower left.
            p.drawPath(moon.subtracted(bite));
            break;
        }
        case G::download:
            p.drawLine(QPointF(12, 4), QPointF(12, 15));
            p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
            p.drawLine(QPointF(5, 20), QPointF(19, 20));
            break;
        case G::cloudOff:
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            [[fallthrough]];
        case G::cloud: {
            QPainterPath path;
            path.moveTo(7, 19);
            // Negative sweeps run clockwise: up the left side, over the top, then down the right
            // side. arcTo joins each arc to the previous end with a straight line, and closing the
            // path draws the base at y = 19.
            path.arcTo(QRectF(2, 11, 8, 8), 270, -180);
            path.arcTo(QRectF(6, 5, 11, 11), 160, -150);
            path.arcTo(QRectF(14, 11, 8, 8), 90, -180);
            path.closeSubpath();
            p.drawPath(path);
            break;
        }
        case G::lock:
            p.drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
            // The upper half of the ellipse ends at y = 9 on both sides; the two short lines carry
            // the shackle down to the body at 10.
            p.drawArc(QRectF(8, 3, 8, 12), 0, 180 * 16);
            p.drawLine(QPointF(8, 9), QPointF(8, 10));
            p.drawLine(QPointF(16, 9), QPointF(16, 10));
            break;
        case G::settings:
            p.drawEllipse(QPointF(12, 12), 3, 3);
            for (int i = 0; i < 8; ++i) {
                // Each tooth is rotated from the unrotated grid. Without save and restore the
                // translations and angles would add up from one turn to the next.
                p.save();
                p.translate(12, 12);
                p.rotate(i * 45);
                p.drawLine(QPointF(0, -6.5), QPointF(0, -9));
                p.restore();
            }
            p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
            break;
        case G::diagnostics:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawPolyline(QPolygonF({QPointF(6, 12), QPointF(9, 12), QPointF(11, 8), QPointF(13, 16), QPointF(15, 12),
                                      QPointF(18, 12)}));
            break;
        case G::policy:
            // The first point is repeated at the end because a polyline does not close itself.
            p.drawPolyline(QPolygonF({QPointF(12, 3), QPointF(20, 6), QPointF(20, 12), QPointF(12, 21), QPointF(4, 12),
                                      QPointF(4, 6), QPointF(12, 3)}));
            break;
        }
    }

    WorkspaceGlyph _glyph;
};
} // namespace

// QIcon takes ownership of the engine and deletes it.
QIcon WorkspaceIcons::icon(WorkspaceGlyph glyph) { return QIcon(new WorkspaceGlyphEngine(glyph)); }
