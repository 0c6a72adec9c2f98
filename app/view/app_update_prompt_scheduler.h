#pragma once
// Holds a request for the application update prompt until the main view may show it (no
// start-up dialog, deep link, panel, firmware prompt or other dialog on screen), shows it
// after the next frame, once per request. A request that cannot show waits, without
// polling, for the next resume().
#include <functional>

#include <QObject>
#include <qcoro/qcorotask.h>

class AppUpdatePromptScheduler : public QObject {
    Q_OBJECT
public:
    using ReadinessTest = std::function<bool()>;
    using ShowAction = std::function<QCoro::Task<void>()>;

    AppUpdatePromptScheduler(ReadinessTest canShow, ShowAction show, QObject* parent = nullptr);

    // Asks for one prompt; ignored while disposed or showing.
    void request();
    // The main view's situation may have changed: check again after the next frame.
    void resume();
    // Nothing is shown any more.
    void dispose();

    bool requested() const { return _requested; }
    bool scheduled() const { return _scheduled; }
    bool showing() const { return _showing; }
    bool disposed() const { return _disposed; }

private:
    void _showWhenReady();
    QCoro::Task<void> _runShow();

    ReadinessTest _canShow;
    ShowAction _show;
    bool _requested = false;
    bool _scheduled = false;
    bool _showing = false;
    bool _disposed = false;
};
