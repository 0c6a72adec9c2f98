/*
 * Draws each glyph as vector shapes in a 24 by 24 coordinate space that is scaled to the target
 * rectangle. MonitorGlyphs::paint does all the drawing; the icon engine passes QIcon requests on
 * to it, so an icon and a directly painted glyph have the same shape. Each case starts with an
 * outline pen and no brush, and calls fill() when it needs solid shapes. forAsset maps the end of
 * an asset path to a glyph.
 */
#include "view/pages/monitor/monitor_glyphs.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace {
// Lets QIcon draw the glyph afresh at any requested size instead of scaling a bitmap. Mode and
// state are ignored, so a disabled or selected icon looks the same unless its user tints it.
class MonitorGlyphEngine final : public QIconEngine {
public:
    explicit MonitorGlyphEngine(MonitorGlyph glyph) : _glyph(glyph) {}
    QIconEngine* clone() const override { return new MonitorGlyphEngine(_glyph); }
    void paint(QPainter* p, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        MonitorGlyphs::paint(*p, _glyph, rect, Qt::black);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new pixmap has undefined content, so it must be cleared before a glyph that covers
        // only part of it is drawn.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

private:
    MonitorGlyph _glyph;
};

// The mark cut out of the filled fault and warning glyphs: a bar and a dot.
QPainterPath exclamation(qreal top, qreal bottom, qreal dotY)
{
    QPainterPath line;
    line.moveTo(12, top);
    line.lineTo(12, bottom);
    QPainterPathStroker stroker;
    // The stroke is turned into an outline because path subtraction works on areas, and a bare
    // line has none. The round caps add 1.1 at each end: a line from 7 to 13 covers 5.9 to 14.1,
    // which leaves a gap of 1.4 before a dot at 16.8 with radius 1.3.
    stroker.setWidth(2.2);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath mark = stroker.createStroke(line);
    mark.addEllipse(QPointF(12, dotY), 1.3, 1.3);
    return mark;
}
} // namespace

void MonitorGlyphs::paint(QPainter& p, MonitorGlyph glyph, const QRectF& rect, const QColor& color)
{
    // Paired with restore() at the end, so the caller's transform, pen, brush and render hints
    // survive. A case must therefore leave through break, not return.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    // Centres the largest square that fits: in a rectangle of 40 by 20 the side is 20 and the
    // drawing starts 10 from the left.
    p.translate(rect.center() - QPointF(side / 2, side / 2));
    // The pen scales along with the shapes, so its width of 2 becomes 4 pixels at a size of 48.
    p.scale(side / 24.0, side / 24.0);
    const QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Switches to solid shapes for the rest of the case, so outlined parts have to be drawn before
    // it is called.
    auto fill = [&] {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    };
    switch (glyph) {
    case MonitorGlyph::heartMonitor:
        p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(8.5, 12.5), QPointF(10.3, 8.5), QPointF(13, 16),
                                  QPointF(14.8, 12.5), QPointF(19, 12.5)}));
        break;
    case MonitorGlyph::battery:
        p.drawRoundedRect(QRectF(3, 7, 16, 10), 2, 2);
        p.drawLine(QPointF(21, 10.5), QPointF(21, 13.5));
        fill();
        // A fixed block that is part of the symbol; it does not show the real charge.
        p.drawRoundedRect(QRectF(5.5, 9.5, 7, 5), 1, 1);
        break;
    case MonitorGlyph::dashboard:
        p.drawRoundedRect(QRectF(3.5, 3.5, 7, 9), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13.5, 3.5, 7, 5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(3.5, 15.5, 7, 5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13.5, 11.5, 7, 9), 1.5, 1.5);
        break;
    case MonitorGlyph::health: {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.lineTo(20, 5.5);
        // The two curves mirror each other about x = 12, so a change to one side needs the same
        // change on the other.
        shield.cubicTo(20, 13, 17, 18.5, 12, 21.5);
        shield.cubicTo(7, 18.5, 4, 13, 4, 5.5);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawLine(QPointF(12, 8.5), QPointF(12, 15.5));
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        break;
    }
    case MonitorGlyph::barChart:
        fill();
        p.drawRoundedRect(QRectF(4, 12, 3.5, 8), 1, 1);
        p.drawRoundedRect(QRectF(10.25, 5, 3.5, 15), 1, 1);
        p.drawRoundedRect(QRectF(16.5, 9, 3.5, 11), 1, 1);
        break;
    case MonitorGlyph::voltage:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8.5, 7.5), QPointF(12, 16.5), QPointF(15.5, 7.5)}));
        break;
    case MonitorGlyph::current:
        p.drawLine(QPointF(3, 9), QPointF(21, 9));
        // Three dashes, each 5 long with gaps of 1.5, end at 21 like the solid line above.
        for (qreal x : {3.0, 9.5, 16.0})
            p.drawLine(QPointF(x, 15), QPointF(x + 5, 15));
        break;
    case MonitorGlyph::history:
        // Qt takes angles in sixteenths of a degree, and a negative span runs clockwise. The arc
        // sweeps 310 degrees from 200, leaving a 50 degree opening near the arrow head drawn next.
        p.drawArc(QRectF(4, 3.5, 17, 17), 200 * 16, -310 * 16);
        p.drawPolyline(QPolygonF({QPointF(2.5, 10), QPointF(4.6, 13), QPointF(7.4, 10.6)}));
        p.drawPolyline(QPolygonF({QPointF(12.5, 7.5), QPointF(12.5, 12), QPointF(15.5, 14)}));
        break;
    case MonitorGlyph::thermometer:
        p.drawRoundedRect(QRectF(9.5, 2.5, 5, 12.5), 2.5, 2.5);
        p.drawEllipse(QPointF(12, 17.5), 4, 4);
        fill();
        p.drawEllipse(QPointF(12, 17.5), 2, 2);
        // The column reaches down to 16, past the top of the inner dot at 15.5, so the two join
        // without a gap.
        p.drawRect(QRectF(11.2, 9, 1.6, 7));
        break;
    case MonitorGlyph::bolt:
        fill();
        p.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(5.5, 13.5), QPointF(11, 13.5), QPointF(10, 21.5),
                                 QPointF(18.5, 10.5), QPointF(13, 10.5)}));
        break;
    case MonitorGlyph::error: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 9.5, 9.5);
        fill();
        // Subtracting the mark leaves a real hole that shows whatever lies behind, so no second
        // colour has to match the background.
        p.drawPath(disc.subtracted(exclamation(7, 13, 16.8)));
        break;
    }
    case MonitorGlyph::warning: {
        QPainterPath tri;
        tri.moveTo(12, 2.5);
        tri.lineTo(22.5, 20.5);
        tri.lineTo(1.5, 20.5);
        tri.closeSubpath();
        fill();
        // The triangle is narrow at the top, so its mark sits lower than the one in the disc.
        p.drawPath(tri.subtracted(exclamation(9, 14, 17.5)));
        break;
    }
    case MonitorGlyph::filledCircle:
        fill();
        p.drawEllipse(QPointF(12, 12), 7, 7);
        break;
    case MonitorGlyph::outlinedCircle:
        p.drawEllipse(QPointF(12, 12), 7, 7);
        break;
    case MonitorGlyph::chevronDown:
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
        break;
    }
    p.restore();
}

// QIcon takes ownership of the engine, so nothing here deletes it.
QIcon MonitorGlyphs::icon(MonitorGlyph glyph) { return QIcon(new MonitorGlyphEngine(glyph)); }

MonitorGlyph MonitorGlyphs::forAsset(const QString& assetPath)
{
    // Comparing just the end of the path makes the folder or resource prefix irrelevant; upper and
    // lower case must match.
    if (assetPath.endsWith(QLatin1String("Material-AlphaVCircleOutline.svg")))
        return MonitorGlyph::voltage;
    if (assetPath.endsWith(QLatin1String("Material-CurrentDc.svg")))
        return MonitorGlyph::current;
    if (assetPath.endsWith(QLatin1String("history.svg")))
        return MonitorGlyph::history;
    return MonitorGlyph::bolt;
}
