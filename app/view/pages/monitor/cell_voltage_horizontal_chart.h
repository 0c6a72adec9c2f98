#pragma once
// The cell list for packs with more cells than a bar chart can hold: one row per cell
// with its number, a track filled to its share between the base and the top, and the
// voltage in mV. Painted as one widget; the same bars paint nothing.
#include <QColor>
#include <QWidget>

#include "view/responsive.h"
#include "view_model/bar_graph_model.h"

class CellVoltageHorizontalChart : public QWidget {
    Q_OBJECT
public:
    explicit CellVoltageHorizontalChart(QWidget* parent = nullptr);

    void setGraph(const BarGraphModel& graph, ResponsiveLayout layout);
    const BarGraphModel& graph() const { return _graph; }
    // A bar's colour under the theme in effect.
    QColor barColor(int index) const;

    // base = lowest start; top = highest voltage + max(8 % of the span (at least 1), 20).
    std::pair<double, double> scale() const;
    // The filled share of row i's track, 0..1.
    double fraction(int index) const;
    QString cellNumber(int index) const;
    QString voltageText(int index) const;
    QString rowAccessibleLabel(int index) const;
    int rowHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {200, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool mobile() const { return _layout == ResponsiveLayout::mobile; }

    BarGraphModel _graph;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
};
