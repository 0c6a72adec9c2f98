#pragma once
// Widgets as a person finds them: shown, by object name, anywhere in the application. A page
// that rebuilds (on any change of its model, also one a timer of its own makes) deletes its
// old widgets later and shows the new ones a turn later (a layout shows a child it is given
// by a queued call): a look after an asynchronous step waits for what it reads.
#include <QApplication>
#include <QDeadlineTimer>
#include <QWidget>

#include "support/sync_await.h"

// The first shown widget of that object name and type, or null.
template<typename T = QWidget>
T* shownWidget(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

// Runs the event loop until done() holds, with the widgets a page let go of deleted before
// each look (a test's own loop does not delete them); false when the deadline passed first.
inline bool waitForWidgets(const std::function<bool()>& done, QDeadlineTimer deadline = QDeadlineTimer(10000))
{
    const auto settled = [&done] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done();
    };
    return processEventsUntil(settled, deadline);
}

// The widget once it is shown; null when the deadline passed first.
template<typename T = QWidget>
T* waitForShown(const QString& name, QDeadlineTimer deadline = QDeadlineTimer(10000))
{
    waitForWidgets([&name] { return shownWidget<T>(name) != nullptr; }, deadline);
    return shownWidget<T>(name);
}
