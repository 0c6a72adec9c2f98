#pragma once
// Frame timings for Qt Widgets, which has no frame pipeline of its own to ask. One frame is
// one repaint of a top-level window (its update request: painting the dirty widgets and
// flushing the backing store to the screen). "Build" is the time spent inside widget
// paint events of that frame; "raster" is the rest of the repaint (composition and
// flush). Frames that the platform paints directly on expose are not seen.
#include <functional>
#include <vector>

#include <QObject>

class QEvent;

struct FrameTiming {
    // Microseconds on a steady clock.
    qint64 buildStartUs = 0;
    qint64 buildFinishUs = 0;
    qint64 rasterStartUs = 0;
    qint64 rasterFinishUs = 0;
};

class FrameTimingMonitor : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const std::vector<FrameTiming>&)>;

    // Watches the whole application from construction to destruction.
    explicit FrameTimingMonitor(Callback callback);
    ~FrameTimingMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Delivers the event itself so that its handling can be timed; returns the time taken.
    qint64 _deliverTimed(QObject* watched, QEvent* event);

    Callback _callback;
    std::vector<QEvent*> _passing; // events being delivered by us
    bool _inFrame = false;
    qint64 _paintUs = 0;
};
