#include "view/widgets/app_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "view/widgets/glyph_icon_engine.h"

namespace {
class GlyphEngine final : public GlyphIconEngine {
public:
    explicit GlyphEngine(AppGlyph glyph) : _glyph(glyph) {}
    QIconEngine* clone() const override { return new GlyphEngine(_glyph); }

protected:
    void draw(QPainter& p, const QColor& ink) const override
    {
        switch (_glyph) {
        case AppGlyph::info:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
            p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
            p.drawPoint(QPointF(12, 7.6));
            break;
        case AppGlyph::checkCircle:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawPolyline(QPolygonF({QPointF(8, 12.3), QPointF(10.8, 15), QPointF(16, 9.5)}));
            break;
        case AppGlyph::warning: {
            QPainterPath tri;
            tri.moveTo(12, 3.5);
            tri.lineTo(21.5, 20);
            tri.lineTo(2.5, 20);
            tri.closeSubpath();
            p.drawPath(tri);
            p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
            p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
            p.drawPoint(QPointF(12, 17));
            break;
        }
        case AppGlyph::errorCircle:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawLine(QPointF(9, 9), QPointF(15, 15));
            p.drawLine(QPointF(15, 9), QPointF(9, 15));
            break;
        case AppGlyph::close:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case AppGlyph::inbox:
            p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2.5, 2.5);
            p.drawPolyline(QPolygonF({QPointF(3.5, 13), QPointF(8.5, 13), QPointF(10, 15.5), QPointF(14, 15.5),
                                       QPointF(15.5, 13), QPointF(20.5, 13)}));
            break;
        case AppGlyph::batteryCharging:
            p.drawRoundedRect(QRectF(7, 4.5, 10, 17), 2, 2);
            p.drawLine(QPointF(10, 2.5), QPointF(14, 2.5));
            p.setBrush(ink);
            p.setPen(Qt::NoPen);
            p.drawPolygon(QPolygonF({QPointF(12.8, 7.5), QPointF(9.5, 13.2), QPointF(11.8, 13.2), QPointF(11.2, 18.5),
                                      QPointF(14.5, 12.2), QPointF(12.2, 12.2)}));
            break;
        }
    }

private:
    AppGlyph _glyph;
};
} // namespace

QIcon AppIcons::icon(AppGlyph glyph) { return QIcon(new GlyphEngine(glyph)); }

QPixmap AppIcons::tinted(const QIcon& icon, const QColor& color, int size, qreal dpr)
{
    const int device = qMax(1, qRound(size * dpr));
    QPixmap pm(device, device);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        icon.paint(&p, QRect(0, 0, device, device));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), color);
    }
    pm.setDevicePixelRatio(dpr);
    return pm;
}
