#include "view/pages/camera_off_icon.h"

#include <QPainter>

#include "view/widgets/glyph_icon_engine.h"

namespace {
class CameraOffGlyph final : public GlyphIconEngine {
public:
    QIconEngine* clone() const override { return new CameraOffGlyph; }

protected:
    void draw(QPainter& p, const QColor&) const override
    {
        p.drawRoundedRect(QRectF(3, 7, 13, 11), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(16, 11), QPointF(21, 8), QPointF(21, 17), QPointF(16, 14)}));
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
    }
};
} // namespace

QIcon cameraOffIcon() { return QIcon(new CameraOffGlyph); }
