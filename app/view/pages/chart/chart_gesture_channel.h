#pragma once
// The one gesture channel of the chart page: the time the crosshair selected, shared by
// every chart so that one gesture moves the crosshair of all of them.
#include <optional>

#include <QObject>

class ChartGestureChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<qint64>& selectedTimeMs() const { return _timeMs; }
    void select(qint64 timeMs);
    void clear();

Q_SIGNALS:
    void changed();

private:
    std::optional<qint64> _timeMs;
};
