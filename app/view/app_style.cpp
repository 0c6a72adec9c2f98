/*
 * Adjusts Fusion through two overrides, the tooltip delay and the least button height, and passes
 * other requests on to it. How long a tooltip stays is not left to the style: an application-wide
 * event filter shows the tooltip itself. install() puts the style, that filter and the focus,
 * wheel and Enter key helpers on the application.
 */
#include "view/app_style.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPushButton>
#include <QStyleFactory>
#include <QToolTip>

#include "view/widgets/app_enter_key.h"
#include "view/widgets/app_focus_ring.h"
#include "view/widgets/app_wheel_guard.h"

namespace {
// Qt picks a tooltip's display time from its length; the theme keeps every tooltip 3 s.
class ToolTipDurationFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // A negative duration is Qt's default, meaning "work it out from the length". A widget
        // that set its own duration, or has no tooltip text, keeps Qt's handling.
        if (!widget || widget->toolTip().isEmpty() || widget->toolTipDuration() >= 0)
            return false;
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), widget->toolTip(), widget, {}, AppStyle::kToolTipDurationMs);
        // Consuming the event keeps the widget from showing the tooltip again with Qt's own
        // duration.
        return true;
    }
};
} // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const
{
    if (hint == SH_ToolTip_WakeUpDelay)
        return kToolTipWakeUpMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_PushButton) {
        const auto* button = qobject_cast<const QPushButton*>(widget);
        // Only the height is raised: a flat button of 30 becomes 40, another of 30 becomes 44, and
        // one of 50 stays 50.
        const int minimum = button && button->isFlat() ? kTextButtonMinHeight : kButtonMinHeight;
        result.setHeight(std::max(result.height(), minimum));
    }
    return result;
}

void AppStyle::install(QApplication& app)
{
    QApplication::setStyle(new AppStyle);
    app.installEventFilter(new ToolTipDurationFilter(&app));
    AppFocusRing::install(app);
    AppWheelGuard::install(app);
    AppEnterKey::install(app);
}
