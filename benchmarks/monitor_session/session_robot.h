#pragma once
// What the monitor session's robot uses to play the user: waits in clock time, finding the
// application's frame and its visible controls by object name, and saving what the window shows.
#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/clock.h"

class MyApp;
class QAbstractButton;
class QWidget;

namespace session_robot {
// True once done() holds, false when the limit passed first; looks every 50 ms.
QCoro::Task<bool> waitUntil(std::function<bool()> done, Millis limit);
// The application's frame, or null before it exists.
MyApp* frame();
// The first visible widget of that object name (and type), or null.
QWidget* visibleWidget(const QString& name);
// The first visible and enabled button of that object name, or null.
QAbstractButton* visibleButton(const QString& name);
// Saves the window as it is now; throws when the file cannot be written.
void saveWindow(const QString& path);
} // namespace session_robot
