#pragma once
// The interface font: IBM Plex Sans from the asset folder, with WenQuanYi Micro Hei (a
// system font) for the Chinese glyphs Plex lacks. DejaVu Sans comes between the two for the
// symbols Plex lacks: WenQuanYi Micro Hei maps "℃" to an empty glyph, which left every
// temperature without its unit.
#include <QStringList>

class AppFonts {
public:
    static inline const QString kSymbolFamily = QStringLiteral("DejaVu Sans");
    static inline const QString kChineseFamily = QStringLiteral("WenQuanYi Micro Hei");

    // Registers every font file under the asset folder's "fonts" and makes the
    // application font Plex with the symbol and Chinese fallbacks. Returns the families registered.
    static QStringList load();
};
