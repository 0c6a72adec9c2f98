#pragma once
// The longest the UI loop went without a turn while it runs: how long the window stood
// still. A 5 ms timer on the UI thread notes the gaps between its ticks.
#include <algorithm>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class StallWatch {
public:
    explicit StallWatch(QObject& context)
    {
        _turns.setInterval(5);
        QObject::connect(&_turns, &QTimer::timeout, &context, [this] {
            const qint64 now = _clock.elapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        _clock.start();
        _turns.start();
    }
    qint64 stop()
    {
        _turns.stop();
        return std::max(_longest, _clock.elapsed() - _last);
    }

private:
    QElapsedTimer _clock;
    QTimer _turns;
    qint64 _last = 0;
    qint64 _longest = 0;
};
