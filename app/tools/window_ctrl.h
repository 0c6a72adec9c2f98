#pragma once
// Desktop window control of the main window: its size is frozen while a firmware
// installation runs, so a resize cannot disturb the transfer's progress screen.
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <qcoro/qcorotask.h>

class WindowCtrl {
public:
    // The window that freezeSize and unfreezeSize act on (the application frame).
    static void setMainWindow(QWidget* window);
    static QWidget* mainWindow();

    // Ready once the toolkit runs; the entry point asks before the first frame.
    static void ensureInitialized();

    // Not resizable, then not maximizable. Throws std::runtime_error without a main window.
    static QCoro::Task<void> freezeSize();
    // Resizable, then maximizable again. Throws std::runtime_error without a main window.
    static QCoro::Task<void> unfreezeSize();

    static bool isFrozen();
};
