#include "view/pages/chart/time_series_chart.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/pages/chart/chart_gesture_channel.h"

TimeSeriesChart::TimeSeriesChart(QList<Series> series, int decimals, QWidget* parent)
    : QWidget(parent), _series(std::move(series)), _decimals(decimals)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumHeight(100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TimeSeriesChart::setGestureChannel(ChartGestureChannel* channel)
{
    if (_channel)
        disconnect(_channel, nullptr, this, nullptr);
    _channel = channel;
    if (_channel)
        connect(_channel, &ChartGestureChannel::changed, this, qOverload<>(&QWidget::update));
}

void TimeSeriesChart::setData(const std::vector<ChartPoint>* points, qint64 timeMinMs, qint64 timeMaxMs,
                              double valueMin, double valueMax)
{
    _points = points;
    _timeMin = timeMinMs;
    _timeMax = std::max(timeMaxMs, timeMinMs + 1);
    _axis = niceAxis(valueMin, valueMax);
    update();
}

TimeSeriesChart::Axis TimeSeriesChart::niceAxis(double min, double max)
{
    if (!std::isfinite(min) || !std::isfinite(max) || min > max) {
        min = 0;
        max = 1;
    }
    if (max - min < 1e-9) {
        min -= 1;
        max += 1;
    }
    // A step of 1, 2 or 5 times a power of ten that gives about five intervals.
    const double raw = (max - min) / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * magnitude;
        if (step >= raw)
            break;
    }
    return {std::floor(min / step) * step, std::ceil(max / step) * step, step};
}

QString TimeSeriesChart::valueLabel(double value) const
{
    if (std::abs(value) < 1e-9)
        value = 0;
    return QString::number(value, 'f', _decimals);
}

QStringList TimeSeriesChart::timeLabels() const
{
    const QString format = QStringLiteral("dd HH:mm:ss");
    auto at = [&](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(format); };
    return {at(_timeMin), at(_timeMin + (_timeMax - _timeMin) / 2), at(_timeMax)};
}

QRectF TimeSeriesChart::plotRect() const
{
    return QRectF(kLeft, kTop, std::max(1, width() - kLeft - kRight), std::max(1, height() - kTop - kBottom));
}

qreal TimeSeriesChart::xOf(qint64 timeMs, const QRectF& plot) const
{
    return plot.left() + plot.width() * double(timeMs - _timeMin) / double(_timeMax - _timeMin);
}

qreal TimeSeriesChart::yOf(double value, const QRectF& plot) const
{
    return plot.bottom() - plot.height() * (value - _axis.min) / (_axis.max - _axis.min);
}

std::optional<std::size_t> TimeSeriesChart::nearestPoint(qreal x) const
{
    if (!_points || _points->empty())
        return std::nullopt;
    const QRectF plot = plotRect();
    const double t = _timeMin + (x - plot.left()) / plot.width() * double(_timeMax - _timeMin);
    const auto it = std::lower_bound(_points->begin(), _points->end(), t,
                                     [](const ChartPoint& p, double time) { return double(p.timeMs) < time; });
    if (it == _points->end())
        return _points->size() - 1;
    std::size_t index = std::size_t(it - _points->begin());
    if (index > 0 && t - double((it - 1)->timeMs) < double(it->timeMs) - t)
        index -= 1;
    return index;
}

std::optional<std::size_t> TimeSeriesChart::crosshairPoint() const
{
    if (!_channel || !_channel->selectedTimeMs() || !_points || _points->empty())
        return std::nullopt;
    const qint64 t = *_channel->selectedTimeMs();
    const auto it = std::lower_bound(_points->begin(), _points->end(), t,
                                     [](const ChartPoint& p, qint64 time) { return p.timeMs < time; });
    if (it == _points->end() || it->timeMs != t)
        return std::nullopt;
    return std::size_t(it - _points->begin());
}

void TimeSeriesChart::selectAt(const QPointF& pos)
{
    _pointerY = pos.y();
    if (const auto index = nearestPoint(pos.x()); index && _channel)
        _channel->select((*_points)[*index].timeMs);
    update();
}

void TimeSeriesChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        selectAt(event->position());
}

void TimeSeriesChart::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        selectAt(event->position());
}

void TimeSeriesChart::mouseReleaseEvent(QMouseEvent*)
{
    _pointerY.reset();
    update();
}

void TimeSeriesChart::paintEvent(QPaintEvent*)
{
    ++_paints;
    const AppThemeData& theme = AppThemeContext::theme(this);
    QPainter p(this);
    const QRectF plot = plotRect();
    QFont small = font();
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.5));
    p.setFont(small);
    const QFontMetricsF metrics(small);

    // Grid and value labels.
    QColor grid = theme.divider;
    p.setPen(QPen(theme.axisText, 1));
    const int ticks = int(std::round((_axis.max - _axis.min) / _axis.step));
    for (int i = 0; i <= ticks; ++i) {
        const double value = _axis.min + i * _axis.step;
        const qreal y = yOf(value, plot);
        if (i > 0) {
            p.setPen(QPen(grid, 1, Qt::DashLine));
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        }
        p.setPen(theme.axisText);
        p.drawText(QRectF(0, y - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter, valueLabel(value));
    }
    p.setPen(QPen(grid, 1));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());

    // Time labels: start, middle, end.
    const QStringList labels = timeLabels();
    p.setPen(theme.axisText);
    const qreal labelY = plot.bottom() + 4;
    p.drawText(QRectF(plot.left(), labelY, plot.width() / 3, kBottom - 4), Qt::AlignLeft | Qt::AlignTop, labels[0]);
    p.drawText(QRectF(plot.center().x() - plot.width() / 6, labelY, plot.width() / 3, kBottom - 4),
               Qt::AlignHCenter | Qt::AlignTop, labels[1]);
    p.drawText(QRectF(plot.right() - plot.width() / 3, labelY, plot.width() / 3, kBottom - 4),
               Qt::AlignRight | Qt::AlignTop, labels[2]);

    if (!_points || _points->empty())
        return;

    // Lines; a reading that is not a number breaks its line. A step narrower than the pen
    // (a bucket's minimum and maximum at one time, or neighbouring buckets a pixel apart)
    // is filled as its bounding box widened by half the pen, which is what its stroke
    // covers: a full recording is almost all such steps, and the round joins of a stroked
    // min/max zigzag cost the rasteriser many times more. Wider steps are stroked, in short
    // pieces: one long stroke of a zigzag makes the rasteriser fill a huge self-overlapping
    // outline.
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(plot.adjusted(-2, -2, 2, 2));
    constexpr int kPiece = 24;
    constexpr qreal kHalfPen = kLineWidth / 2;
    QPolygonF line;
    line.reserve(kPiece + 1);
    // Whether the one point left in `line` is already drawn (as the end of a step).
    bool lastDrawn = false;
    auto endRun = [&p, &line, &lastDrawn] {
        if (line.size() > 1)
            p.drawPolyline(line);
        else if (line.size() == 1 && !lastDrawn)
            p.drawPoint(line.first());
        line.clear();
        lastDrawn = false;
    };
    for (const Series& series : _series) {
        const QColor color = series.color.resolve(theme.text);
        p.setPen(QPen(color, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        line.clear();
        lastDrawn = false;
        for (const ChartPoint& point : *_points) {
            const double v = point.value(series.key);
            if (std::isnan(v)) {
                endRun();
                continue;
            }
            const QPointF at(xOf(point.timeMs, plot), yOf(v, plot));
            if (!line.isEmpty() && std::abs(at.x() - line.last().x()) < kLineWidth) {
                const QPointF from = line.last();
                if (line.size() > 1)
                    p.drawPolyline(line);
                p.fillRect(QRectF(from, at).normalized().adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen), color);
                line.clear();
                line.append(at);
                lastDrawn = true;
                continue;
            }
            line.append(at);
            if (line.size() > kPiece) {
                p.drawPolyline(line);
                line.remove(0, line.size() - 1);
                lastDrawn = true;
            }
        }
        endRun();
    }

    // Crosshair.
    const auto index = crosshairPoint();
    if (!index)
        return;
    const ChartPoint& point = (*_points)[*index];
    const qreal x = xOf(point.timeMs, plot);
    p.setPen(QPen(theme.secondaryText, 1));
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    if (_pointerY)
        p.drawLine(QPointF(plot.left(), *_pointerY), QPointF(plot.right(), *_pointerY));
    QStringList lines{QDateTime::fromMSecsSinceEpoch(point.timeMs).toLocalTime().toString(QStringLiteral("dd HH:mm:ss"))};
    for (const Series& series : _series) {
        const double v = point.value(series.key);
        p.setBrush(series.color.resolve(theme.text));
        if (!std::isnan(v))
            p.drawEllipse(QPointF(x, yOf(v, plot)), 3.5, 3.5);
        lines << valueLabel(v);
    }
    const QString text = lines.join(QStringLiteral("  "));
    const qreal w = metrics.horizontalAdvance(text) + 16;
    QRectF box(std::clamp(x + 8, plot.left(), plot.right() - w), plot.top() + 2, w, metrics.height() + 8);
    p.setPen(QPen(theme.divider, 1));
    p.setBrush(theme.colors.panel);
    p.drawRoundedRect(box, 6, 6);
    p.setPen(theme.secondaryText);
    p.drawText(box, Qt::AlignCenter, text);
}
