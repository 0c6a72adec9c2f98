/*
 * Draws a pack's cell voltages as rows in a single widget, with no child widget per cell. setGraph
 * stores the bars and layout, rebuilds the accessible text and requests a repaint; painting then
 * reads everything back from that stored state. All rows share the one range from scale(), so
 * their fills can be compared with each other. The row height ties sizing and painting together,
 * since the size hint multiplies it by the row count and paintEvent divides by it to find the rows
 * to draw.
 */
#include "view/pages/monitor/cell_voltage_horizontal_chart.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStringList>

#include "view/app_theme_context.h"

namespace {
constexpr int kColumnGap = 10;
}

CellVoltageHorizontalChart::CellVoltageHorizontalChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("horizontal-cell-voltage-chart"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CellVoltageHorizontalChart::setGraph(const BarGraphModel& graph, ResponsiveLayout layout)
{
    if (graph == _graph && layout == _layout)
        return;
    // The height follows from the row count and the layout, so new voltages alone need a repaint
    // but no new layout pass. This must be worked out before _graph and _layout are overwritten.
    const bool resized = graph.graphs.size() != _graph.graphs.size() || layout != _layout;
    _graph = graph;
    _layout = layout;
    QStringList rows;
    for (int i = 0; i < _graph.graphs.size(); ++i)
        rows.append(rowAccessibleLabel(i));
    setAccessibleDescription(rows.join(QLatin1Char('\n')));
    if (resized)
        updateGeometry();
    update();
}

std::pair<double, double> CellVoltageHorizontalChart::scale() const
{
    if (_graph.graphs.isEmpty())
        return {0, 20};
    double base = _graph.graphs.first().fromY;
    double highest = _graph.graphs.first().toY;
    for (const GraphModel& bar : _graph.graphs) {
        base = std::min(base, bar.fromY);
        highest = std::max(highest, bar.toY);
    }
    // Bars from 3000 to 3500 get 8 % of 500 = 40, so top is 3540; bars from 3250 to 3300 would get
    // 4, so the floor of 20 applies and top is 3320.
    const double top = highest + std::max(0.08 * std::max(highest - base, 1.0), 20.0);
    return {base, top};
}

double CellVoltageHorizontalChart::fraction(int index) const
{
    const auto [base, top] = scale();
    // With no bar ending below its start, top lies at least 20 above base, so the divisor cannot
    // be zero even when all cells are equal.
    return std::clamp((_graph.graphs.at(index).toY - base) / (top - base), 0.0, 1.0);
}

QString CellVoltageHorizontalChart::cellNumber(int index) const
{
    if (index < _graph.labels.size())
        return QString::number(_graph.labels[index]);
    // Without a label the number comes from the bar's zero-based x, so x = 0 reads as cell 1.
    return QString::number(static_cast<int>(_graph.graphs.at(index).x) + 1);
}

QString CellVoltageHorizontalChart::voltageText(int index) const
{
    return QString::number(qRound(_graph.graphs.at(index).toY)) + QStringLiteral(" mV");
}

QString CellVoltageHorizontalChart::rowAccessibleLabel(int index) const
{
    return cellNumber(index) + QStringLiteral(": ") + voltageText(index);
}

// Track height plus equal padding above and below: 26 on mobile, 30 otherwise. The 16 and 18 must
// match the track heights in paintEvent.
int CellVoltageHorizontalChart::rowHeight() const { return mobile() ? 16 + 2 * 5 : 18 + 2 * 6; }

QSize CellVoltageHorizontalChart::sizeHint() const
{
    return {320, rowHeight() * static_cast<int>(_graph.graphs.size())};
}

void CellVoltageHorizontalChart::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    const int numberColumn = mobile() ? 28 : 34;
    const int valueColumn = mobile() ? 62 : 72;
    const int track = mobile() ? 16 : 18;
    const int rowH = rowHeight();
    const int trackLeft = numberColumn + kColumnGap;
    // On desktop a width of 320 leaves 320 - 44 - 10 - 72 = 194 for the track; a very narrow
    // widget gets 0 rather than a negative width.
    const int trackWidth = std::max(0, width() - trackLeft - kColumnGap - valueColumn);
    QColor trackColor = theme.surface;
    trackColor.setAlphaF(0.72);
    QFont valueFont = font();
    valueFont.setBold(true);

    // Just the rows touching the exposed area are drawn, which keeps scrolling a long list cheap.
    // With 30 high rows, an area from y = 65 to 100 covers rows 2 and 3.
    const int first = std::max(0, event->rect().top() / rowH);
    const int last = std::min(static_cast<int>(_graph.graphs.size()) - 1, event->rect().bottom() / rowH);
    for (int i = first; i <= last; ++i) {
        const int y = i * rowH;
        p.setFont(font());
        p.setPen(theme.secondaryText);
        p.drawText(QRect(0, y, numberColumn, rowH), Qt::AlignRight | Qt::AlignVCenter, cellNumber(i));

        const QRectF trackRect(trackLeft, y + (rowH - track) / 2.0, trackWidth, track);
        p.setPen(Qt::NoPen);
        p.setBrush(trackColor);
        p.drawRoundedRect(trackRect, track / 2.0, track / 2.0);
        const double filled = trackWidth * fraction(i);
        if (filled > 0) {
            p.setBrush(barColor(i));
            // A small share is widened to the track height, so its rounded ends still form a full
            // circle.
            p.drawRoundedRect(QRectF(trackRect.left(), trackRect.top(), std::max(filled, double(track)), track),
                              track / 2.0, track / 2.0);
        }

        p.setFont(valueFont);
        p.setPen(theme.text);
        p.drawText(QRect(width() - valueColumn, y, valueColumn, rowH), Qt::AlignRight | Qt::AlignVCenter,
                   voltageText(i));
    }
}

QColor CellVoltageHorizontalChart::barColor(int index) const
{
    return AppThemeContext::token(AppThemeContext::appColors(this), _graph.graphs[index].color);
}
