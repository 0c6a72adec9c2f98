#pragma once
// A tile of the operating overview: the card's glyph tinted in the tile's accent, the
// label and the value shrunk to fit (the BMS time takes two lines). At least 72 high.
#include <QWidget>

#include "view/app_theme_context.h"
#include "view/pages/monitor/monitor_glyphs.h"

class MonitorOverviewTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 72;

    MonitorOverviewTile(const AppColorSpec& accent, QWidget* parent = nullptr);

    void setContent(MonitorGlyph glyph, const QString& label, const QString& value, int maxLines);
    QString label() const { return _label; }
    QString value() const { return _value; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont valueFont() const;
    QRect textRect() const;

    AppColorSpec _accent;
    MonitorGlyph _glyph = MonitorGlyph::bolt;
    QString _label;
    QString _value;
    int _maxLines = 1;
};
