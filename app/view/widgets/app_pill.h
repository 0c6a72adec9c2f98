#pragma once
// A label with fully rounded ends: bold text on its own colour at a low opacity.
#include <QWidget>

#include "view/app_theme_context.h"

class AppPill : public QWidget {
    Q_OBJECT
public:
    explicit AppPill(const QString& text, const AppColorSpec& color = {}, qreal backgroundOpacity = 0.12,
                     QWidget* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    void setColor(const AppColorSpec& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont pillFont() const;

    QString _text;
    AppColorSpec _color; // unset: the theme's secondary text colour
    qreal _opacity;
};
