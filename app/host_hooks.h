#pragma once
// What the host program offers the application code: calls about its native windows.
// The host installs them before it runs the application; every member may be null.
extern "C" {
struct QuorvaneHostHooks {
    int version; // 1
    // A top-level window now has a native window (an HWND on Windows).
    void (*windowCreated)(void* nativeWindow);
    // The system's colour scheme changed while the window exists.
    void (*colorSchemeChanged)(void* nativeWindow);
};

void quorvaneSetHostHooks(const QuorvaneHostHooks* hooks);
}

class QWidget;

namespace host_hooks {
// Forwards a shown top-level widget to the host and keeps forwarding its colour-scheme
// changes. Does nothing when the host installed no hooks.
void attachTopLevel(QWidget* window);
}
