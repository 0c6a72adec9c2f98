#include "view/pages/records/pack_records_icons.h"

#include <QPainter>

#include "view/widgets/glyph_icon_engine.h"

namespace {
class PackRecordsGlyphEngine final : public GlyphIconEngine {
public:
    explicit PackRecordsGlyphEngine(PackRecordsGlyph glyph) : _glyph(glyph) {}
    QIconEngine* clone() const override { return new PackRecordsGlyphEngine(_glyph); }

protected:
    void draw(QPainter& p, const QColor&) const override
    {
        switch (_glyph) {
        case PackRecordsGlyph::history:
            // A clock face with an arrow going back round it.
            p.drawArc(QRectF(4, 4, 16, 16), 200 * 16, -320 * 16);
            p.drawPolyline(QPolygonF({QPointF(2.5, 9), QPointF(4.6, 12.4), QPointF(7.8, 10.2)}));
            p.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(12, 12.5), QPointF(15, 14.5)}));
            break;
        case PackRecordsGlyph::storage:
            // Three stacked drives.
            for (int i = 0; i < 3; ++i) {
                const qreal top = 3.5 + i * 6;
                p.drawRoundedRect(QRectF(4, top, 16, 5), 1.5, 1.5);
                p.drawPoint(QPointF(7.5, top + 2.5));
            }
            break;
        case PackRecordsGlyph::calendar:
            p.drawRoundedRect(QRectF(4, 5.5, 16, 14.5), 2, 2);
            p.drawLine(QPointF(4, 10), QPointF(20, 10));
            p.drawLine(QPointF(8.5, 3.5), QPointF(8.5, 7));
            p.drawLine(QPointF(15.5, 3.5), QPointF(15.5, 7));
            break;
        case PackRecordsGlyph::previous:
            p.drawPolyline(QPolygonF({QPointF(14.5, 6), QPointF(8.5, 12), QPointF(14.5, 18)}));
            break;
        case PackRecordsGlyph::next:
            p.drawPolyline(QPolygonF({QPointF(9.5, 6), QPointF(15.5, 12), QPointF(9.5, 18)}));
            break;
        }
    }

private:
    PackRecordsGlyph _glyph;
};
} // namespace

QIcon PackRecordsIcons::icon(PackRecordsGlyph glyph)
{
    return QIcon(new PackRecordsGlyphEngine(glyph));
}
