/*
 * Times each repaint of a top-level window by intercepting its events application-wide. The filter
 * swallows an update request and delivers it again itself with the clock running; paint events
 * arriving meanwhile are redelivered the same way and their times added up. The callback then gets
 * one frame, split into paint time and the rest.
 */
#include "privacy/frame_timing_monitor.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

namespace {
qint64 nowUs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.nsecsElapsed() / 1000;
}
} // namespace

FrameTimingMonitor::FrameTimingMonitor(Callback callback) : _callback(std::move(callback))
{
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

FrameTimingMonitor::~FrameTimingMonitor()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

qint64 FrameTimingMonitor::_deliverTimed(QObject* watched, QEvent* event)
{
    // The nested sendEvent passes through this same filter, which recognises the event by its
    // pointer and lets it through; without the entry it would recurse without end.
    _passing.push_back(event);
    const qint64 start = nowUs();
    QCoreApplication::sendEvent(watched, event);
    const qint64 took = nowUs() - start;
    _passing.erase(std::find(_passing.begin(), _passing.end(), event));
    return took;
}

bool FrameTimingMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::UpdateRequest && type != QEvent::Paint)
        return false;
    if (std::find(_passing.begin(), _passing.end(), event) != _passing.end())
        return false; // our own delivery: let it through
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;

    if (type == QEvent::Paint) {
        if (_inFrame)
            _paintUs += _deliverTimed(watched, event);
        else
            return false;
        // The widget already had the event from the nested delivery, so returning false would
        // paint it twice.
        return true;
    }
    if (!widget->isWindow() || _inFrame)
        return false;
    _inFrame = true;
    _paintUs = 0;
    const qint64 start = nowUs();
    _deliverTimed(watched, event);
    const qint64 finish = nowUs();
    _inFrame = false;
    if (_paintUs == 0)
        return true; // nothing was painted: not a frame
    // With start 1000, paint total 3000 and finish 6000, build ends at 4000 and raster takes 2000.
    // Nested paints are counted twice, so the minimum keeps build within the frame.
    const qint64 built = start + std::min(_paintUs, finish - start);
    if (_callback)
        _callback({FrameTiming{start, built, built, finish}});
    return true;
}
