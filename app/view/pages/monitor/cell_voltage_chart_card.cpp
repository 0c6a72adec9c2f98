/*
 * Stacks a header, a placeholder label and two charts in one column, with one of the three bodies
 * in view at a time. setGraph() picks the form from the bar count and the layout, feeds the chart
 * of that form, then switches visibility if the form changed. _form has to match what is visible,
 * because an unchanged form leaves the visibility untouched.
 */
#include "view/pages/monitor/cell_voltage_chart_card.h"

#include <QLabel>
#include <QVBoxLayout>

#include "view/pages/monitor/cell_voltage_horizontal_chart.h"
#include "view/pages/monitor/cell_voltage_vertical_chart.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"

CellVoltageChartCard::CellVoltageChartCard(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _header = new AppSectionHeader({.title = {}, .icon = MonitorGlyphs::icon(MonitorGlyph::barChart),
                                    .accent = AppColorToken::accent, .trailing = nullptr, .badgeSize = 34,
                                    .iconSize = 19});
    column->addWidget(_header);
    _empty = new QLabel(QStringLiteral("--"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFixedHeight(100);
    column->addWidget(_empty);
    _vertical = new CellVoltageVerticalChart;
    // Both charts start hidden and the placeholder shown, which agrees with the initial
    // Form::empty.
    _vertical->hide();
    column->addWidget(_vertical);
    _horizontal = new CellVoltageHorizontalChart;
    _horizontal->hide();
    column->addWidget(_horizontal);
    outer->addWidget(new AppSurface(content));
}

int CellVoltageChartCard::maxVerticalBars(ResponsiveLayout layout)
{
    switch (layout) {
    case ResponsiveLayout::mobile:
        return 8;
    case ResponsiveLayout::tablet:
        return 16;
    case ResponsiveLayout::desktop:
        break;
    }
    return 24;
}

CellVoltageChartCard::Form CellVoltageChartCard::formFor(int bars, ResponsiveLayout layout)
{
    if (bars == 0)
        return Form::empty;
    // Exactly the maximum still fits: on a tablet 16 bars stay vertical and 17 turn horizontal.
    return bars > maxVerticalBars(layout) ? Form::horizontal : Form::vertical;
}

int CellVoltageChartCard::verticalChartHeight(ResponsiveLayout layout, int windowHeight)
{
    switch (layout) {
    case ResponsiveLayout::mobile:
        return 250;
    case ResponsiveLayout::tablet:
        return 310;
    case ResponsiveLayout::desktop:
        break;
    }
    // A window 900 high gives 150; one of 480 gives 80, raised to 100, and one of 1500 gives 250,
    // cut to 200.
    return std::clamp(windowHeight / 6, 100, 200);
}

void CellVoltageChartCard::setGraph(const BarGraphModel& graph, ResponsiveLayout layout, int windowHeight)
{
    if (graph.title != _title) {
        _title = graph.title;
        _header->setTitle(graph.title);
    }
    const Form form = formFor(static_cast<int>(graph.graphs.size()), layout);
    // Only the chart in view follows the data; the hidden one is brought up to date when shown.
    if (form == Form::vertical) {
        const int h = verticalChartHeight(layout, windowHeight);
        // The minimum is compared too, since a height that merely happens to equal h is not yet a
        // fixed one.
        if (_vertical->height() != h || _vertical->minimumHeight() != h)
            _vertical->setFixedHeight(h);
        _vertical->setGraph(graph, layout);
    } else if (form == Form::horizontal) {
        _horizontal->setGraph(graph, layout);
    }
    // Runs after the chart has its data, so a chart coming into view already holds the new bars.
    if (form != _form) {
        _form = form;
        _empty->setVisible(form == Form::empty);
        _vertical->setVisible(form == Form::vertical);
        _horizontal->setVisible(form == Form::horizontal);
    }
}
