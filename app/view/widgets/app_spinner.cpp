#include "view/widgets/app_spinner.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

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

// One frame of the spinner: the track and the arc at an angle.
QImage AppSpinner::frame(QSize size, qreal ratio, const QColor& color, int angle)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(2.0, size.width() / 10.0);
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = color;
    track.setAlphaF(0.16);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(r);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -angle * 16, 100 * 16);
    return image;
}

void AppSpinner::paintEvent(QPaintEvent*)
{
    // Each frame is drawn once a process and then copied: the raster engine hands a stroke's
    // many spans to Qt's own painting threads and waits for them, which on a busy machine
    // held the UI loop for up to 200 ms at a frame. A copy of an image is no such fill.
    const QColor color = _color.resolve(AppThemeContext::appColors(this).accent);
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("appSpinner:%1x%2@%3:%4:%5")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(_angle);
    QPixmap shown;
    if (!QPixmapCache::find(key, &shown)) {
        shown = QPixmap::fromImage(frame(size(), ratio, color, _angle));
        QPixmapCache::insert(key, shown);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, shown);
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
