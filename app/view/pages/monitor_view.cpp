/*
 * Builds the monitoring page and keeps it in step with MonitorViewModel. buildPage() makes the
 * widgets without texts, applyLayoutClass() puts the cards and tiles into their grid cells, and
 * refresh() copies the model's present state into them. The model's changed signal schedules a
 * refresh, so data flows one way, from the model to the widgets. The one user action handled here,
 * opening or closing the status list, goes to the model through toggleStatus(), and the page shows
 * the result in a later refresh.
 */
#include "view/pages/monitor_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/app_theme_context.h"
#include "view/pages/monitor/cell_voltage_chart_card.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/pages/monitor/monitor_overview_tile.h"
#include "view/pages/monitor/monitor_status_card.h"
#include "view/pages/monitor/monitor_value_tile.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/bms_silence_notice.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/stale_values_mark.h"
#include "view_model/monitor_view_model.h"

namespace {
// Every widget of the page is made inside its final parent, from the outside in: a finished
// subtree that changes parent has the application's style sheet propagated through all of it
// again.

// A card with a heading badge in its colour above its body; the caller fills the body.
struct GroupCard {
    // The card is what goes into the page's grid. The body lies inside it and has no layout yet,
    // so the caller must give it one.
    AppSurface* card;
    QWidget* body;
};

// The header is handed back through the reference, so that refresh() can set its title later; it
// starts out empty.
GroupCard groupCard(QWidget* parent, AppSectionHeader*& header, MonitorGlyph glyph, AppColorToken accent,
                    const char* objectName)
{
    auto* card = new AppSurface(nullptr, parent);
    card->setObjectName(QString::fromLatin1(objectName));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* content = new QWidget(card);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    header = new AppSectionHeader({.title = {}, .icon = MonitorGlyphs::icon(glyph), .accent = accent,
                                   .trailing = nullptr, .badgeSize = 34, .iconSize = 19},
                                  content);
    column->addWidget(header);
    auto* body = new QWidget(content);
    column->addWidget(body);
    // Cards that share a grid row are stretched to the same height, and this takes up the spare
    // space below the body.
    column->addStretch(1);
    card->setChild(content);
    return {card, body};
}

// A label with a pill at the row's end: the voltage difference and the MOS temperature.
QWidget* pillRow(QWidget* parent, AppElidedLabel*& label, AppPill*& pill, AppColorToken color)
{
    // The label takes all the spare width and so pushes the pill to the end of the row. Both are
    // handed back through the references for refresh() to fill.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    label = new AppElidedLabel({}, row);
    label->setTone(AppElidedLabel::Tone::secondary);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    pill = new AppPill({}, color, 0.12, row);
    layout->addWidget(pill, 0, Qt::AlignVCenter);
    return row;
}

// Two value tiles side by side, with their dots' colours.
QWidget* tilePair(QWidget* parent, MonitorValueTile*& left, AppColorToken leftDot, MonitorValueTile*& right,
                  AppColorToken rightDot, bool divider)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    left = new MonitorValueTile(leftDot, row);
    // Equal stretch here and for the right tile, so both tiles grow at the same rate, with or
    // without the divider between them.
    layout->addWidget(left, 1);
    if (divider)
        layout->addWidget(new AppDivider(row, Qt::Vertical));
    right = new MonitorValueTile(rightDot, row);
    layout->addWidget(right, 1);
    return row;
}

const CardDataModel& cardOf(const MonitorViewModel& model, MonitorMetric metric)
{
    // Stands in for a metric the model has no card for, so callers get an empty card and need no
    // null check. It is static because a reference to it is returned.
    static const CardDataModel kNone;
    const CardDataModel* card = model.card(metric);
    return card ? *card : kNone;
}
} // namespace

// The model is held by reference and must outlive the page. No cards are made here; that waits for
// buildPage().
MonitorView::MonitorView(const QString& title, MonitorViewModel& model, QWidget* parent)
    : DevicePage({.start = ModelStart::everyShowAndLanguage}, parent), _model(model), _title(title)
{
    setObjectName(QStringLiteral("monitorView"));
    connect(&_model, &MonitorViewModel::changed, this, &MonitorView::scheduleRefresh);
}

MonitorView::~MonitorView() = default;

const MonitorView& MonitorView::built() const
{
    // The accessors are const but the page is made late, so the const is cast away to have the
    // page made before a widget pointer is read.
    const_cast<MonitorView*>(this)->ensurePage();
    return *this;
}

// The window's first frame shows the page's loading state (its model starts after that
// frame), so the cards are made once the model is ready.
void MonitorView::buildPage()
{
    auto* page = new DashboardPage({.title = _title, .icon = MonitorGlyphs::icon(MonitorGlyph::heartMonitor),
                                    .children = {}, .headerAction = {}, .scrollable = true, .maxWidth = 1440,
                                    .spacing = 16},
                                   this);
    setPage(page);
    QWidget* column = page->column();
    // Made before the rest because it stands at the top of the page, and because the stale mark
    // below needs it.
    _silence = new BmsSilenceNotice(column);
    page->addChild(_silence);
    _metrics = buildMetrics(column);
    page->addChild(_metrics);
    auto* charts = new QWidget(column);
    // Stays empty here; refresh() adds one card for each graph.
    _chartColumn = new QVBoxLayout(charts);
    _chartColumn->setContentsMargins(0, 0, 0, 0);
    _chartColumn->setSpacing(14);
    _chartsHolder = charts;
    page->addChild(charts);
    // Needs the notice and both value areas, so it comes after them. The notice itself is not in
    // the list of widgets to be marked.
    _stale = std::make_unique<StaleValuesMark>(_silence, QList<QWidget*>{_metrics, _chartsHolder});
    // _status is set inside buildMetrics(), so this connection cannot be made earlier.
    connect(_status, &MonitorStatusCard::toggleRequested, this,
            [this] { fireAndForget(toggleStatus(), "monitor.toggleStatus"); });
}

// Fixes the order from top to bottom: capacity and overview, status, then cell voltage and
// temperature. The two grids are added empty, and their cards, though already children of this
// widget, get their cells only in applyLayoutClass().
QWidget* MonitorView::buildMetrics(QWidget* parent)
{
    auto* metrics = new QWidget(parent);
    _metricsColumn = new QVBoxLayout(metrics);
    _metricsColumn->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; addLayout() below hands it over to the column.
    _topGrid = new QGridLayout;
    _capacityCard = buildCapacityCard(metrics);
    _overviewCard = buildOverviewCard(metrics);
    _metricsColumn->addLayout(_topGrid);
    _status = new MonitorStatusCard(metrics);
    _metricsColumn->addWidget(_status);
    _extremesGrid = new QGridLayout;
    _cellCard = buildCellVoltageCard(metrics);
    _temperatureCard = buildTemperatureCard(metrics);
    _metricsColumn->addLayout(_extremesGrid);
    return metrics;
}

QWidget* MonitorView::buildCapacityCard(QWidget* parent)
{
    const GroupCard group =
        groupCard(parent, _capacityHeader, MonitorGlyph::battery, AppColorToken::accent, "monitor-capacity-card");
    auto* column = new QVBoxLayout(group.body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* socRow = new QHBoxLayout;
    socRow->setSpacing(14);
    _soc = new AppElidedLabel({}, group.body);
    _soc->setObjectName(QStringLiteral("monitor-soc"));
    _soc->setBold(true);
    _soc->setPointSizeDelta(14);
    // The percentage keeps the width of its own text, and the bar beside it takes the rest of the
    // row.
    _soc->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    socRow->addWidget(_soc, 0, Qt::AlignVCenter);
    // Starts at zero and gets its real fraction in refresh().
    _capacityBar = new AppProgressBar(0.0, AppColorToken::accent, 8, group.body);
    socRow->addWidget(_capacityBar, 1, Qt::AlignVCenter);
    column->addLayout(socRow);
    column->addWidget(tilePair(group.body, _remaining, AppColorToken::success, _full, AppColorToken::teal, true));
    return group.card;
}

QWidget* MonitorView::buildOverviewCard(QWidget* parent)
{
    const GroupCard group =
        groupCard(parent, _overviewHeader, MonitorGlyph::dashboard, AppColorToken::info, "monitor-overview-card");
    // The three tiles below are made as children of the body but not placed, since their rows and
    // columns depend on the layout class.
    _overviewGrid = new QGridLayout(group.body);
    _overviewGrid->setContentsMargins(0, 0, 0, 0);
    _voltage = new MonitorOverviewTile(AppColorToken::info, group.body);
    _current = new MonitorOverviewTile(AppColorToken::violet, group.body);
    _bmsTime = new MonitorOverviewTile(AppColorToken::muted, group.body);
    return group.card;
}

QWidget* MonitorView::buildCellVoltageCard(QWidget* parent)
{
    const GroupCard group =
        groupCard(parent, _cellHeader, MonitorGlyph::bolt, AppColorToken::info, "monitor-cell-voltage-card");
    auto* column = new QVBoxLayout(group.body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // No divider between the two extremes, unlike in the capacity card; the line below them parts
    // them from the difference row instead.
    column->addWidget(
        tilePair(group.body, _minVoltage, AppColorToken::minimum, _maxVoltage, AppColorToken::maximum, false));
    column->addWidget(new AppDivider(group.body));
    column->addWidget(pillRow(group.body, _voltageDifferenceLabel, _voltageDifference, AppColorToken::info));
    return group.card;
}

QWidget* MonitorView::buildTemperatureCard(QWidget* parent)
{
    const GroupCard group = groupCard(parent, _temperatureHeader, MonitorGlyph::thermometer, AppColorToken::orange,
                                      "monitor-temperature-card");
    auto* column = new QVBoxLayout(group.body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        tilePair(group.body, _minTemperature, AppColorToken::teal, _maxTemperature, AppColorToken::orange, false));
    column->addWidget(new AppDivider(group.body));
    column->addWidget(pillRow(group.body, _mosTemperatureLabel, _mosTemperature, AppColorToken::orange));
    return group.card;
}

MonitorValueTile* MonitorView::valueTile(MonitorMetric metric) const
{
    // Makes sure the page exists, as the tile pointers below are set only while it is built.
    built();
    switch (metric) {
    case MonitorMetric::remaining:
        return _remaining;
    case MonitorMetric::full:
        return _full;
    case MonitorMetric::minVoltage:
        return _minVoltage;
    case MonitorMetric::maxVoltage:
        return _maxVoltage;
    case MonitorMetric::minTemperature:
        return _minTemperature;
    case MonitorMetric::maxTemperature:
        return _maxTemperature;
    // A metric without a value tile gives null. refresh() uses the result unchecked, so each
    // metric it passes needs a case above.
    default:
        return nullptr;
    }
}

MonitorOverviewTile* MonitorView::overviewTile(MonitorMetric metric) const
{
    built();
    switch (metric) {
    case MonitorMetric::voltage:
        return _voltage;
    case MonitorMetric::current:
        return _current;
    case MonitorMetric::bmsTime:
        return _bmsTime;
    // The same rule as in valueTile(): null for a metric that has no overview tile, and refresh()
    // passes only the three handled here.
    default:
        return nullptr;
    }
}

// Before the page is built there is no mark, and the answer is false. Unlike the tile accessors,
// this one does not build the page.
bool MonitorView::showsValuesAsStale() const { return _stale && _stale->stale(); }

void MonitorView::startModel() { _model.init(AppLocalizations::current()); }

// refresh() dereferences the catalogue without a check, so the page may count as ready only once
// the model has one.
bool MonitorView::modelReady() const { return _model.hasCatalogue(); }

// Moves the existing cards and tiles to the cells for a layout class without making any again. The
// top pair stands side by side only on desktop, while the overview tiles and the lower pair do so
// in every layout but mobile.
void MonitorView::applyLayoutClass(ResponsiveLayout layout)
{
    const bool mobile = layout == ResponsiveLayout::mobile;
    const int spacing = gridSpacing(layout);
    _metricsColumn->setSpacing(spacing);

    // Taking a card out of the grid does not delete it, and does nothing if the card was never
    // placed, so the first call needs no special case.
    _topGrid->removeWidget(_capacityCard);
    _topGrid->removeWidget(_overviewCard);
    _topGrid->setSpacing(spacing);
    for (int i = 0; i < 2; ++i) {
        // A grid keeps the stretch of a column even when the column is empty. Without the reset,
        // the desktop's 3 for column 1 would leave about three fifths of the width blank once the
        // cards are stacked.
        _topGrid->setColumnStretch(i, 0);
        _topGrid->setRowStretch(i, 0);
    }
    if (layout == ResponsiveLayout::desktop) {
        _topGrid->addWidget(_capacityCard, 0, 0);
        _topGrid->addWidget(_overviewCard, 0, 1);
        // The overview holds three tiles and gets the larger share: of 1000 pixels, 400 go to
        // capacity and 600 to the overview.
        _topGrid->setColumnStretch(0, 2);
        _topGrid->setColumnStretch(1, 3);
    } else {
        _topGrid->addWidget(_capacityCard, 0, 0);
        _topGrid->addWidget(_overviewCard, 1, 0);
    }

    for (QWidget* tile : {static_cast<QWidget*>(_voltage), static_cast<QWidget*>(_current),
                          static_cast<QWidget*>(_bmsTime)})
        _overviewGrid->removeWidget(tile);
    _overviewGrid->setSpacing(mobile ? 10 : 12);
    const QWidget* tiles[] = {_voltage, _current, _bmsTime};
    for (int i = 0; i < 3; ++i) {
        // Cleared for the same reason as in the top grid: on mobile the tiles stand in column 0,
        // in rows 0 to 2, and columns 1 and 2 must claim no width.
        _overviewGrid->setColumnStretch(i, 0);
        auto* tile = const_cast<QWidget*>(tiles[i]);
        if (mobile)
            _overviewGrid->addWidget(tile, i, 0);
        else
            _overviewGrid->addWidget(tile, 0, i);
    }
    // Elsewhere the tiles share row 0 in three columns of equal stretch.
    if (!mobile)
        for (int i = 0; i < 3; ++i)
            _overviewGrid->setColumnStretch(i, 1);

    _extremesGrid->removeWidget(_cellCard);
    _extremesGrid->removeWidget(_temperatureCard);
    _extremesGrid->setSpacing(spacing);
    _extremesGrid->setColumnStretch(0, 1);
    // On mobile the temperature card moves to row 1 and column 1 is empty, so its stretch must be
    // zero for the cards to get the full width.
    _extremesGrid->setColumnStretch(1, mobile ? 0 : 1);
    _extremesGrid->addWidget(_cellCard, 0, 0);
    if (mobile)
        _extremesGrid->addWidget(_temperatureCard, 1, 0);
    else
        _extremesGrid->addWidget(_temperatureCard, 0, 1);
}

// Writes the whole state each time instead of tracking what changed; the widgets or the
// comparisons below keep unchanged values from causing work. It needs the built page and the
// model's catalogue.
void MonitorView::refresh()
{
    const AppLocalizations& l10n = *_model.catalogue();
    const QWidget* win = window();
    const ResponsiveLayout layout = layoutClass();

    const bool hasData = _model.latestData().has_value();
    // The page keeps the last values, dimmed and dated, while the BMS does not answer or is gone.
    _stale->apply(_model.liveDataState(),
                  hasData ? std::optional<QDateTime>(_model.latestData()->time) : std::nullopt);

    // Capacity.
    const CardDataModel& capacity = cardOf(_model, MonitorMetric::capacity);
    _capacityHeader->setTitle(capacity.label);
    _soc->setText(capacity.value);
    _soc->setAccessibleName(capacity.label + QStringLiteral(": ") + capacity.value);
    // A capacity without progress shows an empty bar, and a value beyond the range is cut, so 1.2
    // fills the bar exactly.
    const double fraction = std::clamp(capacity.progress.value_or(0.0), 0.0, 1.0);
    if (_capacityBar->fraction() != fraction)  // a new target restarts its easing
        _capacityBar->setFraction(fraction);
    for (MonitorMetric metric : {MonitorMetric::remaining, MonitorMetric::full, MonitorMetric::minVoltage,
                                 MonitorMetric::maxVoltage, MonitorMetric::minTemperature,
                                 MonitorMetric::maxTemperature}) {
        const CardDataModel& card = cardOf(_model, metric);
        // The six metrics in this loop are the ones valueTile() has a case for, so the pointer is
        // not null.
        valueTile(metric)->setContent(card.label, card.value);
    }

    // Operating overview.
    _overviewHeader->setTitle(l10n.pick("Operating Overview", "运行概览"));
    for (MonitorMetric metric : {MonitorMetric::voltage, MonitorMetric::current, MonitorMetric::bmsTime}) {
        const CardDataModel& card = cardOf(_model, metric);
        overviewTile(metric)->setContent(MonitorGlyphs::forAsset(card.iconAsset), card.label, card.value,
                                         card.maxLines);
    }

    // Status.
    const int errors = _model.activeErrorCount();
    const int warnings = _model.activeWarningCount();
    const CardDataModel& state = cardOf(_model, MonitorMetric::state);
    // Starts with both pill texts empty, and they stay so when a count is zero, which makes the
    // summary hide that pill. Two faults give "Faults 2".
    MonitorStatusSummary::Content summary;
    summary.stateLabel = state.label;
    summary.stateValue = state.value;
    summary.statusColor = _model.statusColor();
    if (errors > 0)
        summary.faultPill = l10n.pick("Faults ", "故障 ") + QString::number(errors);
    if (warnings > 0)
        summary.warningPill = l10n.pick("Warnings ", "告警 ") + QString::number(warnings);
    summary.expanded = _model.statusExpanded();
    summary.toggleText = summary.expanded ? l10n.pick("Collapse", "收起") : l10n.pick("Expand", "展开");
    // Passes the height of the window, not of this page, because the list's height limit is a
    // share of the window. hasData goes along so that the chips can tell a flag that is off from
    // one that is unknown.
    _status->setState(summary, _model.statusItems(), hasData, l10n, layout, win->height());

    // Cell voltage and temperature.
    _cellHeader->setTitle(l10n.pick("Cell", "电芯") + QLatin1Char(' ') + l10n.pick("Voltage", "电压"));
    _voltageDifferenceLabel->setText(l10n.pick("Voltage Difference", "压差"));
    const QString difference = _model.voltageDifference();
    // The text is compared first, so a refresh with the same value does not touch the pill.
    if (_voltageDifference->text() != difference)
        _voltageDifference->setText(difference);
    _temperatureHeader->setTitle(l10n.pick("Temperature", "温度"));
    const CardDataModel& mos = cardOf(_model, MonitorMetric::mosTemperature);
    _mosTemperatureLabel->setText(mos.label);
    if (_mosTemperature->text() != mos.value)
        _mosTemperature->setText(mos.value);

    // Charts: one card per graph.
    const QList<BarGraphModel>& graphs = _model.barGraphs();
    // Existing chart cards are reused, and only the difference in number is made or deleted: going
    // from one graph to three adds two cards, and going back deletes the last two.
    while (_charts.size() < graphs.size()) {
        auto* card = new CellVoltageChartCard(_chartsHolder);
        _chartColumn->addWidget(card);
        _charts.append(card);
    }
    // A deleted card leaves the column's layout by itself, and takeLast() has already removed its
    // pointer from _charts.
    while (_charts.size() > graphs.size())
        delete _charts.takeLast();
    // Both lists now have the same length, so card i shows graph i. A card may get another graph
    // than before when the model's list changes.
    for (int i = 0; i < graphs.size(); ++i)
        _charts[i]->setGraph(graphs[i], layout, win->height());
}

QCoro::Task<void> MonitorView::toggleStatus()
{
    // The page can be destroyed while the coroutine waits, so it is watched through a guarded
    // pointer that becomes null in that case.
    QPointer<MonitorView> self(this);
    // Asks for the opposite of the model's present state, not of what the card shows, since the
    // card may still be animating.
    const bool stored = co_await _model.setStatusExpanded(!_model.statusExpanded());
    // After the wait, self must be checked before any member is used, and that includes _model in
    // the message below. Only a failed save is reported.
    if (!stored && self)
        showAppSnackBar(self, _model.catalogue()->pick("Could not save the display preference", "未能保存显示偏好"),
                        AppFeedbackTone::warning);
}
