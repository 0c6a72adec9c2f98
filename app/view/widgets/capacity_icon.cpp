#include "view/widgets/capacity_icon.h"

#include <cmath>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
std::optional<double> normalise(std::optional<double> f)
{
    if (!f || !std::isfinite(*f))
        return std::nullopt;
    return std::clamp(*f, 0.0, 1.0);
}
} // namespace

CapacityIcon::CapacityIcon(std::optional<double> fraction, const AppColorSpec& color, QWidget* parent)
    : QWidget(parent), _color(color)
{
    setFixedSize(20, 20);
    _animation.setDuration(kAnimationMs);
    _animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shown = v.toDouble();
        update();
    });
    _fraction = normalise(fraction);
    _shown = _fraction.value_or(0);
    // Decoration only: the value is told by the text beside it.
    setAccessibleName(QString());
}

bool CapacityIcon::animationsEnabled() { return QApplication::isEffectEnabled(Qt::UI_General); }

void CapacityIcon::setFraction(std::optional<double> fraction)
{
    _fraction = normalise(fraction);
    _animation.stop();
    if (!_fraction) {
        _shown = 0;
    } else if (animationsEnabled()) {
        _animation.setStartValue(_shown);
        _animation.setEndValue(*_fraction);
        _animation.start();
    } else {
        _shown = *_fraction;
    }
    update();
}

void CapacityIcon::setColor(const AppColorSpec& color)
{
    _color = color;
    update();
}

void CapacityIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = _color.resolve(AppThemeContext::appColors(this).accent);
    const qreal stroke = 1.5;
    // Cap 6 x 2 at the top centre; body 12 wide below it.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(7, 1, 6, 2), 0.8, 0.8);
    const QRectF body(4 + stroke / 2, 3 + stroke / 2, 12 - stroke, 16 - stroke);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, stroke));
    p.drawRoundedRect(body, 2, 2);
    const QRectF inner = body.adjusted(stroke, stroke, -stroke, -stroke);
    if (!_fraction) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRect(QRectF(inner.left(), inner.center().y() - 0.75, inner.width(), 1.5));
        return;
    }
    const qreal h = inner.height() * _shown;
    if (h > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(inner.left(), inner.bottom() - h, inner.width(), h), 1, 1);
    }
}
