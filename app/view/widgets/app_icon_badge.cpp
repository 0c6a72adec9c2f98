#include "view/widgets/app_icon_badge.h"

#include <QPainter>

#include "view/widgets/app_icons.h"
#include "view/widgets/app_spinner.h"

AppIconBadge::AppIconBadge(Options options, QWidget* parent) : QWidget(parent), _options(std::move(options))
{
    _spinner = new AppSpinner(_options.iconSize, _options.color, this);
    setSizes(_options.size, _options.iconSize);
    setSpinning(_options.spinning);
}

void AppIconBadge::setSpinning(bool spinning)
{
    _options.spinning = spinning;
    _spinner->setVisible(spinning);
    update();
}

void AppIconBadge::setIcon(const QIcon& icon)
{
    _options.icon = icon;
    update();
}

void AppIconBadge::setColor(const AppColorSpec& color)
{
    _options.color = color;
    _spinner->setColor(color);
    update();
}

void AppIconBadge::setSizes(int size, int iconSize)
{
    _options.size = size;
    _options.iconSize = iconSize;
    setFixedSize(size, size);
    _spinner->setDiameter(iconSize);
    placeSpinner();
    update();
}

void AppIconBadge::placeSpinner() { _spinner->move((width() - _options.iconSize) / 2, (height() - _options.iconSize) / 2); }

qreal AppIconBadge::effectiveBackgroundOpacity() const
{
    if (_options.backgroundOpacity)
        return *_options.backgroundOpacity;
    return AppThemeContext::theme(this).isDark() ? 0.18 : 0.10;
}

void AppIconBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = _options.color.resolve(AppThemeContext::appColors(this).accent);
    QColor fill = color;
    fill.setAlphaF(effectiveBackgroundOpacity());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect(), _options.cornerRadius, _options.cornerRadius);
    if (!_options.spinning && !_options.icon.isNull()) {
        const QPixmap pm = AppIcons::tinted(_options.icon, color, _options.iconSize, devicePixelRatioF());
        p.drawPixmap((width() - _options.iconSize) / 2, (height() - _options.iconSize) / 2, pm);
    }
}
