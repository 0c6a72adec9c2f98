/*
 * Draws cell voltages as vertical bars and moves them smoothly when values change. setGraph stores
 * the target bars and either shows them at once or starts the animation, whose ticks blend the
 * saved _from values into the _shown values and request a repaint. barRect and paintEvent work
 * from the _shown values, while the tooltip reads the target voltage from _graph. The code relies
 * on _shownTops having one entry per bar, which setGraph restores whenever the bar count changes.
 */
#include "view/pages/monitor/cell_voltage_vertical_chart.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "view/app_theme_context.h"

namespace {
constexpr int kTopPad = 8;
constexpr int kSidePad = 6;
constexpr int kGridLines = 4;

// Both ends of each bar are considered, so a bar that ends below its start still fits. Bars
// spanning 3200 to 3300 get 5 of headroom and a high of 3305; for a span of 10 the minimum of 1
// applies. That minimum also keeps the range from being empty when all values are equal.
std::pair<double, double> targetRange(const BarGraphModel& graph)
{
    if (graph.graphs.isEmpty())
        return {0, 1};
    double low = graph.graphs.first().fromY;
    double high = graph.graphs.first().toY;
    for (const GraphModel& bar : graph.graphs) {
        low = std::min({low, bar.fromY, bar.toY});
        high = std::max({high, bar.toY, bar.fromY});
    }
    // Headroom above the highest bar, so a top is never cut by the border.
    high += std::max((high - low) * 0.05, 1.0);
    return {low, high};
}
} // namespace

CellVoltageVerticalChart::CellVoltageVerticalChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vertical-cell-voltage-chart"));
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // no tooltip.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _animation.setDuration(kAnimationMs);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    _animation.setEasingCurve(QEasingCurve::OutCubic);
    // t runs from 0 to 1 along the easing curve. At t = 0.5 a top going from 3300 to 3310 is drawn
    // at 3305. The range moves with the same t, so bars and scale arrive together. Indexing
    // _fromTops and _graph by _shownTops is valid because setGraph animates only between sets of
    // equal size and stops the animation before it rebuilds the list.
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        const auto [low, high] = targetRange(_graph);
        _shownLow = _fromLow + (low - _fromLow) * t;
        _shownHigh = _fromHigh + (high - _fromHigh) * t;
        for (int i = 0; i < _shownTops.size(); ++i)
            _shownTops[i] = _fromTops[i] + (_graph.graphs[i].toY - _fromTops[i]) * t;
        update();
    });
}

int CellVoltageVerticalChart::labelStep(int barCount)
{
    if (barCount <= 18)
        return 1;
    if (barCount <= 32)
        return 2;
    return 4;
}

void CellVoltageVerticalChart::setGraph(const BarGraphModel& graph, ResponsiveLayout layout)
{
    const bool layoutChanged = layout != _layout;
    _layout = layout;
    // The layout changes the bar width but not the stored tops, so with equal bars a repaint is
    // enough and a running move goes on undisturbed.
    if (graph == _graph) {
        if (layoutChanged)
            update();
        return;
    }
    const bool sameBars = graph.graphs.size() == _graph.graphs.size();
    const bool wasEmpty = _graph.graphs.isEmpty();
    _graph = graph;
    const auto [low, high] = targetRange(_graph);
    // With a different count the old tops have no matching bars to move to, and a hidden widget
    // has nobody to watch the move.
    if (!sameBars || wasEmpty || !isVisible()) {
        // A new set of cells is drawn as it is; only value changes move.
        _animation.stop();
        _shownTops.clear();
        for (const GraphModel& bar : _graph.graphs)
            _shownTops.append(bar.toY);
        _shownLow = low;
        _shownHigh = high;
        update();
        return;
    }
    // The move starts from what is drawn now, not from the previous target, so a change arriving
    // halfway through another move causes no jump. The values must be saved before start(), which
    // can already deliver the first tick.
    _fromTops = _shownTops;
    _fromLow = _shownLow;
    _fromHigh = _shownHigh;
    // Stopping first makes start() begin again at t = 0; starting an already running animation
    // would have no effect.
    _animation.stop();
    _animation.start();
    ++_moves;
}

std::pair<double, double> CellVoltageVerticalChart::valueRange() const { return {_shownLow, _shownHigh}; }

QRectF CellVoltageVerticalChart::plotRect() const
{
    return QRectF(kSidePad, kTopPad, width() - 2 * kSidePad, height() - kTopPad - kAxisBand);
}

QRectF CellVoltageVerticalChart::barRect(int index) const
{
    const int n = static_cast<int>(_graph.graphs.size());
    if (index < 0 || index >= n)
        return {};
    const QRectF plot = plotRect();
    // Guards the division in yOf against an empty range.
    const double span = std::max(_shownHigh - _shownLow, 1e-9);
    // Widget y grows downwards, so the low end maps to plot.bottom() and the high end to
    // plot.top(). Clamping keeps a bar inside the plot while the range is still moving towards
    // values outside it.
    auto yOf = [&](double v) { return plot.bottom() - (std::clamp(v, _shownLow, _shownHigh) - _shownLow) / span * plot.height(); };
    const GraphModel& bar = _graph.graphs[index];
    const double slot = plot.width() / n;
    // x counts slots, and the added 0.5 puts the bar in the middle of its slot. With a plot 240
    // wide and 24 bars a slot is 10, so the bar at x = 2 is centred 25 from the left edge and
    // narrowed to 8 to leave a gap.
    const double cx = plot.left() + slot * (bar.x + 0.5);
    const double w = std::min<double>(barWidth(), slot * 0.8);
    const double top = yOf(_shownTops.value(index, bar.toY));
    const double bottom = yOf(bar.fromY);
    // min and abs keep the rectangle's height from going negative when a bar ends below its start.
    return QRectF(cx - w / 2, std::min(top, bottom), w, std::abs(bottom - top));
}

void CellVoltageVerticalChart::paintEvent(QPaintEvent*)
{
    ++_paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    const QRectF plot = plotRect();

    QColor gridColor = theme.divider;
    gridColor.setAlphaF(0.42);
    QPen grid(gridColor, 1);
    grid.setDashPattern({5, 5});
    p.setPen(grid);
    for (int i = 1; i <= kGridLines; ++i) {
        // Lines stand at each quarter of the height up to the top; the base is left out because it
        // gets the solid border below.
        const double y = plot.bottom() - plot.height() * i / kGridLines;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    p.setPen(QPen(theme.divider, 1));
    p.drawLine(QPointF(plot.left(), plot.bottom() + 0.5), QPointF(plot.right(), plot.bottom() + 0.5));

    const int n = static_cast<int>(_graph.graphs.size());
    const int step = labelStep(n);
    p.setFont(font());
    const QFontMetrics fm(font());
    for (int i = 0; i < n; ++i) {
        const QRectF r = barRect(i);
        // Half the width is the limit, so the two corner curves of a narrow bar meet but never
        // cross.
        const double radius = std::min(r.width() / 2, 4.0);
        QPainterPath path;
        // Rounded top corners, square foot.
        path.moveTo(r.left(), r.bottom());
        path.lineTo(r.left(), r.top() + radius);
        path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
        path.lineTo(r.right() - radius, r.top());
        path.quadTo(r.right(), r.top(), r.right(), r.top() + radius);
        path.lineTo(r.right(), r.bottom());
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(barColor(i));
        p.drawPath(path);
        // Counts from the first bar: 24 bars give a step of 2 and labels under bars 0, 2, 4 and so
        // on.
        if (i % step == 0) {
            const QString label = i < _graph.labels.size() ? QString::number(_graph.labels[i])
                                                           : QString::number(static_cast<int>(_graph.graphs[i].x) + 1);
            p.setPen(theme.secondaryText);
            // The text box is a fixed 40 wide around the bar's centre, so a number may be wider
            // than its bar or slot without being cut.
            p.drawText(QRectF(r.center().x() - 20, plot.bottom() + 4, 40, kAxisBand - 4), Qt::AlignHCenter | Qt::AlignTop,
                       label);
        }
    }
}

int CellVoltageVerticalChart::barAt(const QPointF& pos) const
{
    const int n = static_cast<int>(_graph.graphs.size());
    if (n == 0)
        return -1;
    const QRectF plot = plotRect();
    // Height above the bars is not checked, so pointing anywhere in a column finds its bar, even a
    // very short one, and so does pointing at its number in the axis band.
    if (pos.x() < plot.left() || pos.x() > plot.right() || pos.y() > plot.bottom() + kAxisBand)
        return -1;
    // Picks the slot by position, which relies on bar i having x equal to i. With slots of 10, a
    // point 25 from the left gives bar 2; the exact right edge would give n and is clamped to the
    // last bar.
    return std::clamp(static_cast<int>((pos.x() - plot.left()) / (plot.width() / n)), 0, n - 1);
}

void CellVoltageVerticalChart::showValueAt(const QPoint& pos, const QPoint& global)
{
    const int i = barAt(pos);
    if (i < 0) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(global, QString::number(qRound(_graph.graphs[i].toY)) + QStringLiteral(" mV"), this);
}

void CellVoltageVerticalChart::mouseMoveEvent(QMouseEvent* event)
{
    showValueAt(event->position().toPoint(), event->globalPosition().toPoint());
}

void CellVoltageVerticalChart::mousePressEvent(QMouseEvent* event)
{
    showValueAt(event->position().toPoint(), event->globalPosition().toPoint());
}

QColor CellVoltageVerticalChart::barColor(int index) const
{
    return AppThemeContext::token(AppThemeContext::appColors(this), _graph.graphs[index].color);
}
