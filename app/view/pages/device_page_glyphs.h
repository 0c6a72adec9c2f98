#pragma once
// The glyphs of the chart and log pages, drawn as vectors on a 24-unit grid in the
// theme's text colour (badges and buttons tint them).
#include <QIcon>

enum class DevicePageGlyph {
    chart, overview, current, thermometer, cell, enlarge, shrink, save, clear,
    receipt, history, deleteSweep, inbox, valueTag, location
};

class DevicePageGlyphs {
public:
    static QIcon icon(DevicePageGlyph glyph);
};
