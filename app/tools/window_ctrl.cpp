#include "tools/window_ctrl.h"

#include <stdexcept>

#include <QApplication>

namespace {
struct State {
    QPointer<QWidget> window;
    bool frozen = false;
    QSize minimum;
    QSize maximum;
};

State& state()
{
    static State s;
    return s;
}

QWidget& requireWindow()
{
    if (!state().window)
        throw std::runtime_error("window control: no main window");
    return *state().window;
}

// Changing window flags hides a shown window; show it again as it was.
void setMaximizable(QWidget& window, bool maximizable)
{
    const bool visible = window.isVisible();
    window.setWindowFlag(Qt::WindowMaximizeButtonHint, maximizable);
    if (visible)
        window.show();
}
} // namespace

void WindowCtrl::setMainWindow(QWidget* window)
{
    state().window = window;
    state().frozen = false;
}

QWidget* WindowCtrl::mainWindow() { return state().window; }

void WindowCtrl::ensureInitialized()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("window control: the toolkit is not running");
}

QCoro::Task<void> WindowCtrl::freezeSize()
{
    QWidget& window = requireWindow();
    if (!state().frozen) {
        state().minimum = window.minimumSize();
        state().maximum = window.maximumSize();
    }
    window.setFixedSize(window.size());
    setMaximizable(window, false);
    state().frozen = true;
    co_return;
}

QCoro::Task<void> WindowCtrl::unfreezeSize()
{
    QWidget& window = requireWindow();
    if (state().frozen) {
        window.setMinimumSize(state().minimum);
        window.setMaximumSize(state().maximum);
    }
    setMaximizable(window, true);
    state().frozen = false;
    co_return;
}

bool WindowCtrl::isFrozen() { return state().frozen; }
