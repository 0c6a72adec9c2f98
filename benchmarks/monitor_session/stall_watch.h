#pragma once
// The longest the UI loop went without a turn while it runs: how long the window stood
// still. A 5 ms timer on the UI thread notes the gaps between its ticks. With SCALE_BLAME=1
// the UI thread's stacks during its stalls are taken too (stall_blame.h).
#include <algorithm>
#include <memory>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "stall_blame.h"

class StallWatch {
public:
    explicit StallWatch(QObject& context)
    {
        if (StallBlame::wanted())
            _blame = std::make_unique<StallBlame>();
        _turns.setInterval(5);
        QObject::connect(&_turns, &QTimer::timeout, &context, [this] {
            const qint64 now = _clock.elapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
            if (_blame)
                _blame->turned();
        });
        _clock.start();
        _turns.start();
    }
    qint64 stop()
    {
        _turns.stop();
        return std::max(_longest, _clock.elapsed() - _last);
    }
    // With SCALE_BLAME=1: the stacks of the stalls of at least atLeastMs, to the standard error.
    void blame(const QString& what, qint64 atLeastMs)
    {
        if (_blame)
            _blame->report(what, atLeastMs);
    }

private:
    QElapsedTimer _clock;
    QTimer _turns;
    qint64 _last = 0;
    qint64 _longest = 0;
    std::unique_ptr<StallBlame> _blame;
};
