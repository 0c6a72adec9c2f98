/*
 * Builds the widgets once, in the constructor, and from then on pushes the view model's state into
 * them. A change signal schedules a refresh, which sets texts, chip states, visibility, heights,
 * time and value ranges and the point list; a change of focus runs the same refresh at once. The
 * order of the Panel values ties the parts together: it indexes the cards and the axis ranges
 * directly, and the chips shifted by one, because the overview chip comes first. The width class
 * is applied apart from this and arranges the toolbar rows and the spacing between charts.
 */
#include "view/pages/chart_view.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/pages/chart/chart_card.h"
#include "view/pages/chart/chart_choice_chip.h"
#include "view/pages/chart/chart_gesture_channel.h"
#include "view/pages/device_page_glyphs.h"
#include "view/widgets/app_wrap_layout.h"
#include "view/widgets/bms_silence_notice.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/stale_values_mark.h"
#include "view_model/chart_view_model.h"

namespace {
constexpr qint64 kMinimumSpanMs = 30000;  // a fresh recording fills 30 s before it compresses

// The cell panel leaves the switch for the return at the end, so a value outside the enum would
// also get the cell card and the function never runs off its end.
ChartCard* makeCard(ChartView::Panel panel)
{
    switch (panel) {
    case ChartView::Panel::current:
        return new ChartCard({.objectName = QStringLiteral("chartCard-current"),
                              .icon = DevicePageGlyphs::icon(DevicePageGlyph::current),
                              .headingColor = AppColorToken::warning, .titleEnglish = "Current", .titleChinese = "电流",
                              .unit = QStringLiteral("mA"),
                              .series = {{ChartSeriesKey::current, AppColorToken::warning, QStringLiteral("Current"),
                                          QStringLiteral("电流")}},
                              .decimals = 0});
    case ChartView::Panel::temperature:
        return new ChartCard({.objectName = QStringLiteral("chartCard-temperature"),
                              .icon = DevicePageGlyphs::icon(DevicePageGlyph::thermometer),
                              .headingColor = AppColorToken::maximum, .titleEnglish = "Temperature",
                              .titleChinese = "温度", .unit = QStringLiteral("°C"),
                              .series = {{ChartSeriesKey::temperatureMin, AppColorToken::minimum, QStringLiteral("Min"),
                                          QStringLiteral("最低")},
                                         {ChartSeriesKey::temperatureMax, AppColorToken::maximum, QStringLiteral("Max"),
                                          QStringLiteral("最高")},
                                         {ChartSeriesKey::temperatureMos, AppColorToken::warning, QStringLiteral("MOS"),
                                          QStringLiteral("MOS")}},
                              .decimals = 1});
    case ChartView::Panel::cell:
        break;
    }
    return new ChartCard({.objectName = QStringLiteral("chartCard-cell"),
                          .icon = DevicePageGlyphs::icon(DevicePageGlyph::cell), .headingColor = AppColorToken::accent,
                          .titleEnglish = "Cell", .titleChinese = "电芯", .unit = QStringLiteral("mV"),
                          .series = {{ChartSeriesKey::cellVoltageMin, AppColorToken::minimum, QStringLiteral("Min"),
                                      QStringLiteral("最低")},
                                     {ChartSeriesKey::cellVoltageMax, AppColorToken::maximum, QStringLiteral("Max"),
                                      QStringLiteral("最高")}},
                          .decimals = 0});
}
} // namespace

ChartView::ChartView(const QString& title, ChartViewModel& model, QWidget* parent)
    : DevicePage({.start = ModelStart::everyShowAndLanguage}, parent), _model(model),
      _gestures(new ChartGestureChannel(this))
{
    setObjectName(QStringLiteral("chartView"));

    _charts = new QWidget;
    _charts->setObjectName(QStringLiteral("chartColumn"));
    _chartColumn = new QVBoxLayout(_charts);
    _chartColumn->setContentsMargins(0, 0, 0, 0);
    // This order must follow the Panel values 0 to 2: card(), applyTexts() and refresh() take the
    // panel's number as the index into _cards.
    for (Panel panel : {Panel::current, Panel::temperature, Panel::cell}) {
        ChartCard* card = makeCard(panel);
        // The three charts get the same channel, which is what lets them share one crosshair.
        card->chart()->setGestureChannel(_gestures);
        // A toggle from the card that already has the focus returns to the overview; with
        // temperature focused, its own signal passes no panel.
        connect(card, &ChartCard::focusToggled, this, [this, panel] {
            setFocusedPanel(_focused == panel ? std::nullopt : std::optional<Panel>(panel));
        });
        _chartColumn->addWidget(card);
        _cards << card;
    }
    _notice = new BmsSilenceNotice;
    _stale = std::make_unique<StaleValuesMark>(_notice, QList<QWidget*>{});
    setPage(new DashboardPage({.title = title, .icon = DevicePageGlyphs::icon(DevicePageGlyph::chart),
                               .children = {_notice, buildToolbar(), _charts}, .headerAction = {},
                               .scrollable = true, .maxWidth = 1440, .spacing = 16}));
    // Writes to the chips, both buttons and the cards, so it has to follow setPage(), whose
    // children list is where buildToolbar() creates the first two.
    applyTexts();

    connect(&_model, &ChartViewModel::changed, this, &ChartView::scheduleRefresh);
}

// Defined here because the unique_ptr needs the complete StaleValuesMark to delete it, and the
// header just declares that class.
ChartView::~ChartView() = default;

QWidget* ChartView::buildToolbar()
{
    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("chartToolbar"));
    _toolbarGrid = new QGridLayout(toolbar);
    _toolbarGrid->setContentsMargins(0, 0, 0, 0);
    _toolbarGrid->setHorizontalSpacing(12);
    _toolbarGrid->setVerticalSpacing(10);

    // The rows go into the grid only once the width class is known; made inside the toolbar,
    // a page dropped before that still takes them with it.
    _chipRow = new QWidget(toolbar);
    auto* chips = new AppWrapLayout(_chipRow, 8, 8);
    // The overview first, then the panels in enum order. chip() and refresh() rely on the same
    // shift by one.
    const std::pair<const char*, DevicePageGlyph> kinds[] = {{"chartChip-overview", DevicePageGlyph::overview},
                                                            {"chartChip-current", DevicePageGlyph::current},
                                                            {"chartChip-temperature", DevicePageGlyph::thermometer},
                                                            {"chartChip-cell", DevicePageGlyph::cell}};
    for (int i = 0; i < 4; ++i) {
        auto* chip = new ChartChoiceChip(DevicePageGlyphs::icon(kinds[i].second));
        chip->setObjectName(QString::fromLatin1(kinds[i].first));
        chips->addWidget(chip);
        _chips << chip;
        connect(chip, &ChartChoiceChip::clicked, this, [this, i] {
            // Chip 0 clears the focus; chip 2 gives Panel(1), the temperature.
            setFocusedPanel(i == 0 ? std::nullopt : std::optional<Panel>(Panel(i - 1)));
        });
    }

    _buttonRow = new QWidget(toolbar);
    _buttonLayout = new QHBoxLayout(_buttonRow);
    _buttonLayout->setContentsMargins(0, 0, 0, 0);
    _buttonLayout->setSpacing(10);
    _clear = new QPushButton;
    _clear->setObjectName(QStringLiteral("chartClear"));
    _clear->setProperty("appButton", QStringLiteral("outlined"));
    _clear->setIcon(DevicePageGlyphs::icon(DevicePageGlyph::clear));
    _save = new QPushButton;
    _save->setObjectName(QStringLiteral("chartSave"));
    _save->setProperty("appButton", QStringLiteral("filled"));
    _save->setIcon(DevicePageGlyphs::icon(DevicePageGlyph::save));
    _buttonLayout->addWidget(_clear);
    _buttonLayout->addWidget(_save);
    connect(_clear, &QPushButton::clicked, this, [this] { _model.onClearDataPressed(); });
    connect(_save, &QPushButton::clicked, this, [this] { fireAndForget(_model.onSaveDataPressed(), "chart.save"); });
    return toolbar;
}

// value() returns a null pointer for an index outside the list, where operator[] would not be
// allowed.
ChartCard* ChartView::card(Panel panel) const { return _cards.value(int(panel)); }

// There is no test for an unchanged panel: setting the same focus again also clears the gesture
// and refreshes.
void ChartView::setFocusedPanel(std::optional<Panel> panel)
{
    _focused = panel;
    // Comes before the refresh, since the charts are about to change height or disappear under the
    // pointer.
    _gestures->clear();
    refreshNow();
}

// Focused, a window 900 high gives 660, and one 1200 high is held at 800. In the overview at 700
// or more in width, three charts share what is left of the height: 900 gives (900 - 420) / 3 =
// 160, while 720 gives 100 and is raised to 120. Below 700 in width the height is a fixed 180,
// whatever the window's height.
int ChartView::chartHeight(bool focused, const QSize& window)
{
    if (focused)
        return std::clamp(window.height() - 240, 300, 800);
    if (window.width() >= 700)
        return std::clamp((window.height() - 420) / 3, 120, 240);
    return 180;
}

void ChartView::startModel() { _model.init(this, AppLocalizations::current()); }

bool ChartView::modelReady() const { return _model.chartReady(); }

// Runs in the constructor and again in each refresh, so the texts follow the current language
// without a path of their own.
void ChartView::applyTexts()
{
    const AppLocalizations& l = AppLocalizations::current();
    const char* chipTexts[4][2] = {{"Overview", "总览"}, {"Current", "电流"}, {"Temperature", "温度"}, {"Cell", "电芯"}};
    for (int i = 0; i < _chips.size(); ++i) {
        _chips[i]->setText(l.pick(chipTexts[i][0], chipTexts[i][1]));
        // A new text changes the width a chip wants; this tells the wrapping layout to measure it
        // again.
        _chips[i]->updateGeometry();
    }
    _clear->setText(l.pick("Clear", "清除"));
    _save->setText(l.pick("Save", "保存"));
    // An empty _focused equals no panel, so in the overview each card gets false.
    for (int i = 0; i < _cards.size(); ++i)
        _cards[i]->applyTexts(_focused == Panel(i));
}

void ChartView::applyLayoutClass(ResponsiveLayout layout)
{
    // The class can change while the page is open, so both rows leave the grid before they are
    // placed again. On the first call they are not in it yet and the removal does nothing.
    _toolbarGrid->removeWidget(_chipRow);
    _toolbarGrid->removeWidget(_buttonRow);
    // Column 0 takes the spare width. On a desktop that leaves the buttons their own width at the
    // right edge; in the stacked forms column 1 stays empty.
    _toolbarGrid->setColumnStretch(0, 1);
    _toolbarGrid->setColumnStretch(1, 0);
    const bool mobile = layout == ResponsiveLayout::mobile;
    if (layout == ResponsiveLayout::desktop) {
        _toolbarGrid->addWidget(_chipRow, 0, 0, Qt::AlignVCenter);
        _toolbarGrid->addWidget(_buttonRow, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        _toolbarGrid->addWidget(_chipRow, 0, 0);
        // Without an alignment the button row fills its cell, which a phone needs for the shared
        // width; AlignLeft keeps it at its natural width otherwise.
        _toolbarGrid->addWidget(_buttonRow, 1, 0, mobile ? Qt::Alignment() : Qt::AlignLeft);
    }
    // On a phone the two buttons share the width.
    _buttonLayout->setStretch(0, mobile ? 1 : 0);
    _buttonLayout->setStretch(1, mobile ? 1 : 0);
    for (QPushButton* button : {_clear, _save})
        button->setSizePolicy(mobile ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    _chartColumn->setSpacing(gridSpacing(layout));
}

// The sampling comes before the times and ranges are read, so the charts get limits that belong to
// the points they draw.
void ChartView::refresh()
{
    const QWidget* win = window();
    applyTexts();
    _stale->apply(_model.liveDataState(), _model.valuesFrom());
    for (int i = 0; i < _chips.size(); ++i)
        _chips[i]->setChecked(i == 0 ? !_focused : _focused == Panel(i - 1));

    // The bucket count follows the width the charts get.
    if (_charts->width() > 0) {
        const int buckets = ChartViewModel::maxPointsForWidth(_charts->width());
        // A refresh that finds the count already in place does not sample again.
        if (buckets != _model.maxPoints()) {
            _model.setMaxPoints(buckets);
            _model.sampleData();
        }
    }
    const qint64 timeMin = _model.chartTimeMin() ? _model.chartTimeMin()->toMSecsSinceEpoch() : 0;
    // A recording from 1000 to 11000 ms is shown as 1000 to 31000; one that ends at 91000 keeps
    // its own end. Without any times the axis runs from 0 to 30000.
    const qint64 timeMax =
        std::max(timeMin + kMinimumSpanMs, _model.chartTimeMax() ? _model.chartTimeMax()->toMSecsSinceEpoch() : 0);
    // The rows are in Panel order; the cell card takes the voltage range.
    const double ranges[3][2] = {{_model.currentAxisMin(), _model.currentAxisMax()},
                                 {_model.temperatureAxisMin(), _model.temperatureAxisMax()},
                                 {_model.voltageAxisMin(), _model.voltageAxisMax()}};
    // Measured on the top-level window, not on this page, as chartHeight() subtracts fixed amounts
    // from a window's height.
    const int height = chartHeight(_focused.has_value(), win->size());
    for (int i = 0; i < _cards.size(); ++i) {
        ChartCard* card = _cards[i];
        const bool visible = !_focused || *_focused == Panel(i);
        card->setVisible(visible);
        // A hidden card keeps its old height and ranges. That holds because setFocusedPanel()
        // refreshes, which brings it up to date as it reappears.
        if (!visible)
            continue;
        card->setChartHeight(height);
        // The chart keeps this pointer and paints through it, so the model's list has to outlive
        // the cards.
        card->chart()->setData(&_model.showData(), timeMin, timeMax, ranges[i][0], ranges[i][1]);
    }
}
