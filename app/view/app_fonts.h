#pragma once
// The interface font: IBM Plex Sans from the asset folder, with Noto Sans CJK SC (a system
// font with a regular and a bold weight) for the Chinese glyphs Plex lacks, and WenQuanYi
// Micro Hei after it where Noto is missing: it has one weight only, so bold Chinese
// headings drew regular with it. DejaVu Sans comes before both for the symbols Plex lacks:
// WenQuanYi Micro Hei maps "℃" to an empty glyph, which left every temperature without
// its unit.
#include <QStringList>

class AppFonts {
public:
    static inline const QString kSymbolFamily = QStringLiteral("DejaVu Sans");
    static inline const QString kChineseFamily = QStringLiteral("Noto Sans CJK SC");
    static inline const QString kChineseFallbackFamily = QStringLiteral("WenQuanYi Micro Hei");

    // Registers the asset folder's "fonts" and makes the application font Plex with the
    // symbol and the two Chinese fallbacks. Returns the families registered.
    static QStringList load();
    // The two halves of load(). Registering may run on any thread once the application
    // object exists (the start does it on a thread of its own: AppFontsLoader); it hands
    // the folder to fontconfig, which keeps a cache of it, and fills the toolkit's list of
    // fonts. The application font is set on the GUI thread.
    static QStringList registerFiles();
    static void applyInterfaceFont();
    // Of the font files found in the folder, those to register: a woff2 or woff only where
    // no TTF or OTF of its name is there (the install converts them), a woff only where no
    // woff2 of its name is there.
    static QStringList filesToLoad(const QStringList& found);
};
