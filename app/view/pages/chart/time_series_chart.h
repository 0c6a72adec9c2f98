#pragma once
// One time-series chart of the chart page, painted directly: a line per series (2.4 wide)
// over a time axis with three "dd HH:mm:ss" labels and a value axis widened to even
// ticks, horizontal grid lines at the ticks above the lowest, and a crosshair that
// follows a held pointer and snaps to the nearest point in time. It draws the model's
// points in place (no copy); a repaint walks at most 2 x 1400 points per series.
#include <optional>
#include <vector>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "view/app_theme_context.h"
#include "view_model/chart_point.h"

class ChartGestureChannel;

class TimeSeriesChart : public QWidget {
    Q_OBJECT
public:
    struct Series {
        ChartSeriesKey key;
        AppColorSpec color;
    };
    struct Axis {
        double min = 0;
        double max = 1;
        double step = 1;
    };
    static constexpr int kLeft = 44;
    static constexpr int kTop = 12;
    static constexpr int kRight = 10;
    static constexpr int kBottom = 24;
    static constexpr qreal kLineWidth = 2.4;

    explicit TimeSeriesChart(QList<Series> series, int decimals, QWidget* parent = nullptr);

    void setGestureChannel(ChartGestureChannel* channel);
    // The points (kept by the caller, sorted by time), the time range and the value range.
    void setData(const std::vector<ChartPoint>* points, qint64 timeMinMs, qint64 timeMaxMs, double valueMin,
                 double valueMax);

    // The value axis for a range: even ticks around it (about five).
    static Axis niceAxis(double min, double max);
    // The label of a value on this chart's axis.
    QString valueLabel(double value) const;
    // The labels of the time axis: start, middle and end, local time.
    QStringList timeLabels() const;
    const Axis& valueAxis() const { return _axis; }
    qint64 timeMinMs() const { return _timeMin; }
    qint64 timeMaxMs() const { return _timeMax; }
    QRectF plotRect() const;
    // The index of the point nearest in time to a position, or none without points.
    std::optional<std::size_t> nearestPoint(qreal x) const;
    // The point under the shared crosshair, if any.
    std::optional<std::size_t> crosshairPoint() const;
    int paintCount() const { return _paints; }

    QSize sizeHint() const override { return {400, 180}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal xOf(qint64 timeMs, const QRectF& plot) const;
    qreal yOf(double value, const QRectF& plot) const;
    void selectAt(const QPointF& pos);

    QList<Series> _series;
    int _decimals;
    QPointer<ChartGestureChannel> _channel;
    const std::vector<ChartPoint>* _points = nullptr;
    qint64 _timeMin = 0;
    qint64 _timeMax = 30000;
    Axis _axis;
    std::optional<qreal> _pointerY;
    int _paints = 0;
};
