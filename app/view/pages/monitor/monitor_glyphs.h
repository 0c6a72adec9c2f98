#pragma once
// The monitor's glyphs, drawn in code on a 24-unit grid: no image plug-in is needed, and
// each is painted straight in the colour of its meaning.
#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

enum class MonitorGlyph {
    heartMonitor,
    battery,
    dashboard,
    health,
    barChart,
    voltage,
    current,
    history,
    thermometer,
    bolt,
    error,
    warning,
    filledCircle,
    outlinedCircle,
    chevronDown,
};

class MonitorGlyphs {
public:
    static void paint(QPainter& p, MonitorGlyph glyph, const QRectF& rect, const QColor& color);
    // A scalable icon in black, for elements that tint their icon themselves.
    static QIcon icon(MonitorGlyph glyph);
    // The glyph that stands for a card's icon asset; bolt for an unknown one.
    static MonitorGlyph forAsset(const QString& assetPath);
};
