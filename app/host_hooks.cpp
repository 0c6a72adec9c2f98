#include "host_hooks.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {
QuorvaneHostHooks g_hooks{1, nullptr, nullptr};

class ColorSchemeWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange) &&
            g_hooks.colorSchemeChanged)
            g_hooks.colorSchemeChanged(reinterpret_cast<void*>(static_cast<QWidget*>(watched)->winId()));
        return false;
    }
};
} // namespace

extern "C" void quorvaneSetHostHooks(const QuorvaneHostHooks* hooks)
{
    g_hooks = hooks ? *hooks : QuorvaneHostHooks{1, nullptr, nullptr};
}

namespace host_hooks {
void attachTopLevel(QWidget* window)
{
    if (!window || (!g_hooks.windowCreated && !g_hooks.colorSchemeChanged))
        return;
    if (g_hooks.windowCreated)
        g_hooks.windowCreated(reinterpret_cast<void*>(window->winId()));
    window->installEventFilter(new ColorSchemeWatcher(window));
}
} // namespace host_hooks
