#include "view/pages/chart/chart_gesture_channel.h"

void ChartGestureChannel::select(qint64 timeMs)
{
    if (_timeMs == timeMs)
        return;
    _timeMs = timeMs;
    Q_EMIT changed();
}

void ChartGestureChannel::clear()
{
    if (!_timeMs)
        return;
    _timeMs.reset();
    Q_EMIT changed();
}
