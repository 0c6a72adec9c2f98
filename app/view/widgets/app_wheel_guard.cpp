#include "view/widgets/app_wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
AppWheelGuard* g_wheelGuard = nullptr;

bool isValueControl(const QWidget* w)
{
    if (qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    // A scroll bar is there to take the wheel.
    return qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w);
}

// The scroll area w sits in, or null: the nearest one whose viewport holds it.
QAbstractScrollArea* scrollAreaAround(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return area;
    return nullptr;
}

// Hands the wheel to the scroll areas around the control, the nearest first, until one
// scrolls.
void scrollAround(QWidget* control, const QWheelEvent& wheel)
{
    for (QAbstractScrollArea* area = scrollAreaAround(control); area; area = scrollAreaAround(area)) {
        QWidget* viewport = area->viewport();
        const QPointF at = viewport->mapFromGlobal(wheel.globalPosition());
        QWheelEvent passed(at, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
                           wheel.modifiers(), wheel.phase(), wheel.inverted(), Qt::MouseEventNotSynthesized,
                           wheel.pointingDevice());
        passed.ignore();
        QCoreApplication::sendEvent(viewport, &passed);
        if (passed.isAccepted())
            return;
    }
}
} // namespace

AppWheelGuard::AppWheelGuard(QApplication& app) : QObject(&app) { app.installEventFilter(this); }

AppWheelGuard& AppWheelGuard::install(QApplication& app)
{
    if (!g_wheelGuard) {
        g_wheelGuard = new AppWheelGuard(app);
        connect(g_wheelGuard, &QObject::destroyed, [] { g_wheelGuard = nullptr; });
    }
    return *g_wheelGuard;
}

QWidget* AppWheelGuard::valueControl(QWidget* widget)
{
    if (!widget)
        return nullptr;
    if (isValueControl(widget))
        return widget;
    // The text field of an editable combo box or of a spin box.
    QWidget* parent = widget->parentWidget();
    return parent && !widget->isWindow() && isValueControl(parent) ? parent : nullptr;
}

bool AppWheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::Polish) {
        if (isValueControl(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    QWidget* control = valueControl(widget);
    if (!control || control->hasFocus() || !scrollAreaAround(control))
        return false;
    scrollAround(control, *static_cast<QWheelEvent*>(event));
    // Taken: neither the control nor a parent of it sees this turn again.
    event->accept();
    return true;
}
