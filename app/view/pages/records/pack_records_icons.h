#pragma once
// The glyphs of the run-records pages, drawn like the other glyph sets.
#include <QIcon>

enum class PackRecordsGlyph { history, storage, calendar, previous, next };

class PackRecordsIcons {
public:
    static QIcon icon(PackRecordsGlyph glyph);
};
