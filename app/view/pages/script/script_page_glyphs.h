#pragma once
// The glyphs of the Scripts page's toolbar that the other glyph sets lack, drawn like them.
#include <QIcon>

enum class ScriptPageGlyph { folderOpen, document };

class ScriptPageGlyphs {
public:
    static QIcon icon(ScriptPageGlyph glyph);
};
