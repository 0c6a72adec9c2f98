#pragma once
// A labelled value: a coloured dot with the label, and below it the value, shrunk to fit
// the tile's width. Painted in one piece; a poll that brings the same text repaints nothing.
#include <QWidget>

#include "view/app_theme_context.h"

class MonitorValueTile : public QWidget {
    Q_OBJECT
public:
    explicit MonitorValueTile(const AppColorSpec& dot, QWidget* parent = nullptr);

    void setContent(const QString& label, const QString& value);
    QString label() const { return _label; }
    QString value() const { return _value; }
    // The font the value is drawn with at the tile's current width.
    QFont valueFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;
    QFont baseValueFont() const;

    AppColorSpec _dot;
    QString _label;
    QString _value;
};
