#pragma once
// The interface font: IBM Plex Sans from the asset folder, with WenQuanYi Micro Hei (a
// system font) for the Chinese glyphs Plex lacks.
#include <QStringList>

class AppFonts {
public:
    static inline const QString kChineseFamily = QStringLiteral("WenQuanYi Micro Hei");

    // Registers every font file under the asset folder's "fonts" and makes the
    // application font Plex with the Chinese fallback. Returns the families registered.
    static QStringList load();
};
