#pragma once
// Counts the turns of the event loop from its making on: a zero-interval timer fires once a turn.
#include <QTimer>

class LoopTurns {
public:
    LoopTurns()
    {
        _ticker.setInterval(0);
        QObject::connect(&_ticker, &QTimer::timeout, [this] { ++_turns; });
        _ticker.start();
    }
    int count() const { return _turns; }
    void stop() { _ticker.stop(); }

private:
    QTimer _ticker;
    int _turns = 0;
};
