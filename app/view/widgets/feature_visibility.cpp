#include "view/widgets/feature_visibility.h"

#include <QEvent>
#include <QWidget>

#include "appwrite/user_permissions.h"

FeatureVisibility::FeatureVisibility(AppFeature feature, QWidget* child, UserPermissions& permissions)
    : QObject(child), _feature(feature), _child(child), _permissions(&permissions)
{
    connect(&permissions, &UserPermissions::changed, this, &FeatureVisibility::apply);
    // A control made before its parent is shown once it has one.
    child->installEventFilter(this);
    apply();
}

FeatureVisibility* FeatureVisibility::of(const QWidget* child)
{
    return child ? child->findChild<FeatureVisibility*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool FeatureVisibility::allowed() const { return _permissions && _permissions->allows(_feature); }

void FeatureVisibility::setWanted(bool wanted)
{
    if (_wanted == wanted)
        return;
    _wanted = wanted;
    apply();
}

bool FeatureVisibility::eventFilter(QObject* watched, QEvent* event)
{
    // Not inside the reparenting itself, which is still setting the control's shown state.
    if (watched == _child && event->type() == QEvent::ParentChange)
        QMetaObject::invokeMethod(this, &FeatureVisibility::apply, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void FeatureVisibility::apply()
{
    if (!(_wanted && allowed()))
        _child->setVisible(false);
    else if (_child->parentWidget())
        _child->setVisible(true);
    // A control without a parent would open as a window of its own: it is shown as it gets one.
}
