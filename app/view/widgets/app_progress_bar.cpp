#include "view/widgets/app_progress_bar.h"

#include <cmath>

#include <QPainter>

namespace {
std::optional<double> clampFraction(std::optional<double> f)
{
    if (!f)
        return std::nullopt;
    if (std::isnan(*f))
        return 0.0;
    return std::clamp(*f, 0.0, 1.0);
}
} // namespace

AppProgressBar::AppProgressBar(std::optional<double> fraction, const AppColorSpec& color, int height, QWidget* parent)
    : QWidget(parent), _color(color)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _animation.setDuration(kAnimationMs);
    _animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shown = v.toDouble();
        update();
    });
    _indeterminateTimer.setInterval(33);
    connect(&_indeterminateTimer, &QTimer::timeout, this, [this] {
        _phase = (_phase + 2) % 200;
        update();
    });
    _fraction = clampFraction(fraction);
    _shown = _fraction.value_or(0);
    updateTimer();
}

void AppProgressBar::setFraction(std::optional<double> fraction)
{
    const auto target = clampFraction(fraction);
    _fraction = target;
    _animation.stop();
    if (target) {
        _animation.setStartValue(_shown);
        _animation.setEndValue(*target);
        _animation.start();
    }
    updateTimer();
    update();
}

void AppProgressBar::setColor(const AppColorSpec& color)
{
    _color = color;
    update();
}

void AppProgressBar::updateTimer()
{
    if (!_fraction && isVisible())
        _indeterminateTimer.start();
    else
        _indeterminateTimer.stop();
}

void AppProgressBar::showEvent(QShowEvent* event)
{
    updateTimer();
    QWidget::showEvent(event);
}

void AppProgressBar::hideEvent(QHideEvent* event)
{
    _indeterminateTimer.stop();
    QWidget::hideEvent(event);
}

void AppProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    QColor track = theme.surface;
    track.setAlphaF(0.72);
    const qreal r = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(rect()), r, r);
    p.setBrush(_color.resolve(theme.colors.accent));
    if (_fraction) {
        const qreal w = width() * _shown;
        if (w > 0)
            p.drawRoundedRect(QRectF(0, 0, std::max<qreal>(w, height()), height()), r, r);
        return;
    }
    // A segment a third of the width sweeping from left to right.
    const qreal segment = width() / 3.0;
    const qreal x = (_phase / 200.0) * (width() + segment) - segment;
    p.setClipRect(rect());
    p.drawRoundedRect(QRectF(x, 0, segment, height()), r, r);
}
