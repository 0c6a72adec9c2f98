#pragma once
// The cell-voltage bar chart: one bar per cell from the graph's base to its voltage, the
// cell numbers along the bottom, dashed horizontal grid lines and only the bottom border.
// The range fits the bars; a change of values moves the bars over 150 ms, and a poll that
// brings the same bars paints nothing.
#include <QList>
#include <QVariantAnimation>
#include <QColor>
#include <QWidget>

#include "view/responsive.h"
#include "view_model/bar_graph_model.h"

class CellVoltageVerticalChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 150;
    static constexpr int kAxisBand = 30;

    explicit CellVoltageVerticalChart(QWidget* parent = nullptr);

    void setGraph(const BarGraphModel& graph, ResponsiveLayout layout);
    const BarGraphModel& graph() const { return _graph; }
    // A bar's colour under the theme in effect.
    QColor barColor(int index) const;

    // Every label up to 18 bars, every second for 19 to 32, every fourth beyond.
    static int labelStep(int barCount);
    int barWidth() const { return _layout == ResponsiveLayout::mobile ? 10 : 13; }
    // Where bar i stands (its rectangle at the values shown now), for painting and hit tests.
    QRectF barRect(int index) const;
    // The value range drawn: the lowest start to the highest top with a little headroom.
    std::pair<double, double> valueRange() const;
    bool isAnimating() const { return _animation.state() == QAbstractAnimation::Running; }
    // Paints and moves since creation, for tests that check a repeated poll paints nothing
    // and a change moves the bars (the move itself may end before a busy test looks).
    int paintCount() const { return _paints; }
    int moveCount() const { return _moves; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRectF plotRect() const;
    int barAt(const QPointF& pos) const;
    void showValueAt(const QPoint& pos, const QPoint& global);

    BarGraphModel _graph;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
    QList<double> _fromTops;  // bar tops when the animation started
    QList<double> _shownTops; // bar tops drawn now
    double _shownLow = 0;
    double _shownHigh = 1;
    double _fromLow = 0;
    double _fromHigh = 1;
    QVariantAnimation _animation;
    int _paints = 0;
    int _moves = 0;
};
