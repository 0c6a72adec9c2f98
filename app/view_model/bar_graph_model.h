#pragma once
// The cell-voltage bar graph: one bar per cell from a shared base to the cell's voltage.
#include <QList>
#include <QString>

#include "view_model/app_color_token.h"

struct GraphModel {
    double x = 0;      // the cell's position, 0 for the first cell
    double fromY = 0;  // mV, the graph's base
    double toY = 0;    // mV, the cell voltage
    AppColorToken color = AppColorToken::accent;

    bool operator==(const GraphModel&) const = default;
};

struct BarGraphModel {
    QString title;
    QList<int> labels;  // cell numbers 1..N
    QList<GraphModel> graphs;

    bool operator==(const BarGraphModel&) const = default;
};
