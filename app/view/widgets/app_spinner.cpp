#include "view/widgets/app_spinner.h"

#include <QPainter>

AppSpinner::AppSpinner(int size, const AppColorSpec& color, QWidget* parent) : QWidget(parent), _color(color)
{
    setDiameter(size);
    _timer.setInterval(33);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 12) % 360;
        update();
    });
    setAccessibleName(QStringLiteral("progress"));
}

void AppSpinner::setColor(const AppColorSpec& color)
{
    _color = color;
    update();
}

void AppSpinner::setDiameter(int size) { setFixedSize(size, size); }

void AppSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(2.0, width() / 10.0);
    const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    const QColor color = _color.resolve(AppThemeContext::appColors(this).accent);
    QColor track = color;
    track.setAlphaF(0.16);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(r);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -_angle * 16, 100 * 16);
}

void AppSpinner::showEvent(QShowEvent* event)
{
    _timer.start();
    QWidget::showEvent(event);
}

void AppSpinner::hideEvent(QHideEvent* event)
{
    _timer.stop();
    QWidget::hideEvent(event);
}
