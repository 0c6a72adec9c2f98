#include "view/pages/script/script_page_glyphs.h"

#include <QPainter>

#include "view/widgets/glyph_icon_engine.h"

namespace {
class ScriptPageGlyphEngine final : public GlyphIconEngine {
public:
    explicit ScriptPageGlyphEngine(ScriptPageGlyph glyph) : _glyph(glyph) {}
    QIconEngine* clone() const override { return new ScriptPageGlyphEngine(_glyph); }

protected:
    void draw(QPainter& p, const QColor&) const override
    {
        switch (_glyph) {
        case ScriptPageGlyph::folderOpen:
            p.drawPolyline(QPolygonF({QPointF(3, 18), QPointF(3, 5), QPointF(9, 5), QPointF(11, 7.5),
                                      QPointF(19, 7.5), QPointF(19, 10)}));
            p.drawPolygon(QPolygonF({QPointF(3, 18.5), QPointF(6.5, 10.5), QPointF(22, 10.5), QPointF(18.5, 18.5)}));
            break;
        case ScriptPageGlyph::document:
            p.drawPolygon(QPolygonF({QPointF(5, 2.5), QPointF(14, 2.5), QPointF(19, 7.5), QPointF(19, 21.5),
                                     QPointF(5, 21.5)}));
            p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
            p.drawLine(QPointF(8.5, 12.5), QPointF(15.5, 12.5));
            p.drawLine(QPointF(8.5, 16.5), QPointF(15.5, 16.5));
            break;
        }
    }

private:
    ScriptPageGlyph _glyph;
};
} // namespace

QIcon ScriptPageGlyphs::icon(ScriptPageGlyph glyph) { return QIcon(new ScriptPageGlyphEngine(glyph)); }
