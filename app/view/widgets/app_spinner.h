#pragma once
// An indeterminate circular progress spinner; it only animates while shown.
#include <QImage>
#include <QTimer>
#include <QWidget>

#include "view/app_theme_context.h"

class AppSpinner : public QWidget {
    Q_OBJECT
public:
    explicit AppSpinner(int size = 24, const AppColorSpec& color = AppColorToken::accent, QWidget* parent = nullptr);

    void setColor(const AppColorSpec& color);
    void setDiameter(int size);
    bool isAnimating() const { return _timer.isActive(); }
    // The spinner as drawn at an angle (degrees), at a size and pixel ratio, in a colour.
    static QImage frame(QSize size, qreal ratio, const QColor& color, int angle);
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AppColorSpec _color;
    QTimer _timer;
    int _angle = 0;
};
