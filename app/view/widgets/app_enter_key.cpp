#include "view/widgets/app_enter_key.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>

namespace {
AppEnterKey* g_enterKey = nullptr;
} // namespace

AppEnterKey::AppEnterKey(QApplication& app) : QObject(&app) { app.installEventFilter(this); }

AppEnterKey& AppEnterKey::install(QApplication& app)
{
    if (!g_enterKey || g_enterKey->parent() != &app) {
        g_enterKey = new AppEnterKey(app);
        connect(g_enterKey, &QObject::destroyed, [] { g_enterKey = nullptr; });
    }
    return *g_enterKey;
}

bool AppEnterKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    // Any button but a check box or a radio button, which Enter does not toggle.
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) || !button->hasFocus()
        || !button->isVisible() || !button->isEnabled())
        return false;
    // Held down, the key presses once, as Space does.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}
