#pragma once
// The card of one cell-voltage graph: its title with a bar-chart badge, then "--" without
// bars, the vertical bar chart while the layout has room for the bars, else the cell list.
#include <QWidget>

#include "view/responsive.h"
#include "view_model/bar_graph_model.h"

class AppSectionHeader;
class CellVoltageHorizontalChart;
class CellVoltageVerticalChart;
class QLabel;

class CellVoltageChartCard : public QWidget {
    Q_OBJECT
public:
    enum class Form { empty, vertical, horizontal };

    explicit CellVoltageChartCard(QWidget* parent = nullptr);

    // layout: the window's width class; windowHeight sizes the desktop chart.
    void setGraph(const BarGraphModel& graph, ResponsiveLayout layout, int windowHeight);

    Form form() const { return _form; }
    AppSectionHeader* header() const { return _header; }
    CellVoltageVerticalChart* verticalChart() const { return _vertical; }
    CellVoltageHorizontalChart* horizontalChart() const { return _horizontal; }

    // Most bars the vertical chart takes: 8 mobile, 16 tablet, 24 desktop.
    static int maxVerticalBars(ResponsiveLayout layout);
    static Form formFor(int bars, ResponsiveLayout layout);
    // 250 mobile, 310 tablet, on desktop the window height / 6 within 100..200.
    static int verticalChartHeight(ResponsiveLayout layout, int windowHeight);

private:
    AppSectionHeader* _header;
    QLabel* _empty;
    CellVoltageVerticalChart* _vertical;
    CellVoltageHorizontalChart* _horizontal;
    Form _form = Form::empty;
    QString _title;
};
