/*
 * Shows a monitor page over a real view model and checks what it makes of battery data: texts,
 * status colours, chips, chart form, animation and repaints. A test calls open() to create the
 * page and then feed(), which passes a record to the model and settles the clock so that the page
 * has refreshed before it is read. Deferred page and model work runs through the virtual clock,
 * while animations and painting take real time and are awaited with eventually(). Preferences go
 * to an in-memory store that can be told to fail its writes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include "fakes/memory_key_value_store.h"
#include "generated/app_localizations.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"
#include "view/app_theme.h"
#include "view/pages/monitor/cell_voltage_chart_card.h"
#include "view/pages/monitor/cell_voltage_horizontal_chart.h"
#include "view/pages/monitor/cell_voltage_vertical_chart.h"
#include "view/pages/monitor/monitor_overview_tile.h"
#include "view/pages/monitor/monitor_status_card.h"
#include "view/pages/monitor/monitor_status_chip.h"
#include "view/pages/monitor/monitor_status_list.h"
#include "view/pages/monitor/monitor_value_tile.h"
#include "view/pages/monitor_view.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/dashboard_page.h"
#include "view_model/monitor_view_model.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"

// Readable failures: texts as UTF-8.

namespace {
// Animations end in clock time: a loaded machine ends them late, so tests wait for the end.
bool eventually(const std::function<bool()>& done) { return processEventsUntil(done, QDeadlineTimer(10000)); }

// A pixel of the window that counts its paints. A window paints every region made dirty
// before a paint at once: once the probe has painted after update(), so has everything that
// asked for a repaint before it.
class PaintProbe final : public QWidget {
public:
    // A child added to a window that is already visible starts hidden, hence show(). It is raised
    // because a widget covered by its siblings may get no paint event, and flush() would then wait
    // in vain until the deadline.
    explicit PaintProbe(QWidget* window) : QWidget(window)
    {
        setGeometry(0, 0, 1, 1);
        raise();
        show();
    }
    // Runs the event loop until every repaint asked for so far has been made.
    bool flush()
    {
        // Noted before the request, so a paint that happened earlier cannot end the wait.
        const int before = _paints;
        update();
        return eventually([this, before] { return _paints > before; });
    }

protected:
    // Draws nothing; the count is all that flush() needs.
    void paintEvent(QPaintEvent*) override { ++_paints; }

private:
    int _paints = 0;
};

// Builds a record whose figures the tests quote in their formatted form. Equal arguments give
// equal records, which the repeated-poll test depends on. The status bits can be replaced by the
// caller, everything else is fixed or follows from the cell count.
DynamicData sampleData(int cells, std::uint32_t status = (1u << 24) | (1u << 25))
{
    DynamicData data;
    data.baseInfo.voltageMv = 52346;
    data.baseInfo.currentMa = -2150;
    data.baseInfo.socPercent = 76;
    data.baseInfo.remainingCapacityMah = 7600;
    data.baseInfo.fullChargeCapacityMah = 10000;
    data.baseInfo.mosTemperatureC = 31.5;
    data.baseInfo.batteryStatus = BmsState(status);
    QList<int> voltages;
    // Voltages climb by 7 mV and wrap at 40: cells 0 to 5 get 3280 to 3315, then 42 % 40 = 2 puts
    // cell 6 at 3282. All values stay between 3280 and 3319.
    for (int i = 0; i < cells; ++i)
        voltages.append(3280 + (i * 7) % 40);
    data.setCellVoltage(voltages);
    data.setTemperature({24.5, 25.25, 26.0, 25.75});
    // The balance list has 64 entries whatever the cell count. Only index 2, the third cell, is
    // marked, and only if that cell exists.
    data.cellBalance = QList<int>(64, 0);
    if (cells > 2)
        data.cellBalance[2] = 1;
    // Month, day, hour, minute and second all have a single digit, so the time tile has to show
    // its zero padding.
    data.bmsTime = QDateTime(QDate(2024, 5, 7), QTime(9, 3, 5));
    return data;
}

QString artifactsDir()
{
    // mkpath() creates missing parents and also succeeds when the directory is already there, so
    // repeated calls do no harm.
    const QString dir = TestPaths::build("/artifacts");
    QDir().mkpath(dir);
    return dir;
}

class MonitorViewTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so the model already exists when the store is
    // installed; the page is created later, by the test.
    MonitorViewTest()
    {
        KeyValueStore::setInstance(&store);
        AppTheme::apply(AppTheme::lightTheme());
    }
    ~MonitorViewTest() override
    {
        // The page goes first, while the model and the store are still alive. The global store
        // pointer is then cleared because the store dies with the fixture, and the light theme is
        // put back because a test may have left the dark one.
        view.reset();
        KeyValueStore::setInstance(nullptr);
        AppTheme::apply(AppTheme::lightTheme());
    }

    // The page's and its model's deferred work (its start, the refresh each notification
    // asks for) runs at the next turns of the event loop; virtual timers due now run too.
    void settle() { vc.clock.advance(Millis(0)); }
    // A shown page of the given size whose model has had its first init.
    void open(int width, int height = 900)
    {
        // The new page is built before the assignment destroys the old one, so a test that calls
        // open() in a loop briefly has two pages on one model. The model and its data carry over
        // from page to page.
        view = std::make_unique<MonitorView>(QStringLiteral("Monitor"), model);
        view->resize(width, height);
        view->show();
        settle();
        // Refreshes directly, so the cards are up to date without another turn of the event loop.
        view->refreshNow();
    }
    void feed(const DynamicData& data)
    {
        // The model's notification only asks for a refresh; without settle() a test would still
        // read the previous texts.
        model.dynamicDataOnListen(data);
        settle();
    }

    // Members are destroyed in reverse order, so the clock outlives the page, the model and the
    // store.
    ScopedVirtualClock vc;
    MemoryKeyValueStore store;
    MonitorViewModel model{{}};
    std::unique_ptr<MonitorView> view;
};
} // namespace

TEST_F(MonitorViewTest, LoadingStateUntilTheModelHasItsCatalogueThenPlaceholders)
{
    // Built by hand because open() settles the clock and would already have passed the loading
    // state.
    view = std::make_unique<MonitorView>(QStringLiteral("Monitor"), model);
    view->resize(1000, 800);
    EXPECT_TRUE(view->isShowingLoadingState());
    // The first frame shows the loading state alone: the cards are made once the model is ready.
    EXPECT_EQ(view->findChild<DashboardPage*>(), nullptr);
    view->show();
    settle();
    ASSERT_TRUE(model.hasCatalogue()) << "the page initialises its model after its first frame";
    EXPECT_FALSE(view->isShowingLoadingState());
    const DashboardPage* content = view->findChild<DashboardPage*>();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->isVisible());

    const MonitorStatusSummary* summary = view->statusCard()->summary();
    EXPECT_EQ(summary->content().statusColor, AppColorToken::muted);
    EXPECT_EQ(summary->content().stateValue, QStringLiteral("--"));
    EXPECT_TRUE(summary->faultPill()->isHidden());
    EXPECT_TRUE(summary->warningPill()->isHidden());
    const auto& chips = view->statusCard()->list()->chips();
    // All 25 chips exist before any data has come; a record changes how they look.
    ASSERT_EQ(chips.size(), 25);
    for (const MonitorStatusChip* chip : chips) {
        EXPECT_FALSE(chip->isLit());
        EXPECT_EQ(chip->colorToken(), AppColorToken::muted);
        EXPECT_EQ(chip->stateText(), QStringLiteral("--"));
        // Without data even the fault and warning chips show the state text, which they give up
        // once a record arrives, as chip 3 does in the next test.
        EXPECT_TRUE(chip->showsState());
    }
    EXPECT_EQ(view->chartCard()->form(), CellVoltageChartCard::Form::empty);
    EXPECT_EQ(view->voltageDifferencePill()->text(), QStringLiteral("--mV"));
    EXPECT_EQ(view->overviewTile(MonitorMetric::voltage)->value(), QStringLiteral("--V"));
    EXPECT_EQ(view->socLabel()->text(), QStringLiteral("--%"));
}

TEST_F(MonitorViewTest, LiveDataFillsTheCardsAndAChangeShows)
{
    open(1300);
    // Bit 25 alone counts as neither fault nor warning, as the second feed below shows with its
    // success colour; the other three bits make up the one fault and the two warnings.
    feed(sampleData(12, (1u << 25) | (1u << 6) | (1u << 9) | (1u << 0)));
    EXPECT_EQ(view->socLabel()->text(), QStringLiteral("76%"));
    // The sample is consistent in itself: 7600 of 10000 mAh is the same 76 percent as the charge
    // figure.
    EXPECT_DOUBLE_EQ(*view->capacityBar()->fraction(), 0.76);
    // Rounded, not cut: 52346 mV is 52.346 V and shows as 52.35V.
    EXPECT_EQ(view->overviewTile(MonitorMetric::voltage)->value(), QStringLiteral("52.35V"));
    EXPECT_EQ(view->overviewTile(MonitorMetric::current)->value(), QStringLiteral("-2.15A"));
    EXPECT_EQ(view->overviewTile(MonitorMetric::bmsTime)->value(), QStringLiteral("2024-05-07\n09:03:05"));
    EXPECT_EQ(view->valueTile(MonitorMetric::remaining)->value(), QStringLiteral("7600mAh"));
    // The position after the @ counts from one: the highest reading, 26.0, is at index 2.
    EXPECT_EQ(view->valueTile(MonitorMetric::maxTemperature)->value(), QStringLiteral("26.00℃@3"));
    EXPECT_EQ(view->mosTemperaturePill()->text(), QStringLiteral("31.50℃"));

    const MonitorStatusSummary* summary = view->statusCard()->summary();
    // A fault outranks warnings: two warnings are present as well, yet the colour and the state
    // text are those of the fault.
    EXPECT_EQ(summary->content().statusColor, AppColorToken::danger);
    EXPECT_EQ(summary->content().stateValue, QStringLiteral("Permanent Error"));
    EXPECT_EQ(summary->faultPill()->text(), QStringLiteral("Faults 1"));
    EXPECT_EQ(summary->warningPill()->text(), QStringLiteral("Warnings 2"));
    EXPECT_FALSE(summary->faultPill()->isHidden());
    EXPECT_EQ(summary->accessibleName(), QStringLiteral("State: Permanent Error, Faults 1, Warnings 2"));

    // Chips: a lit switch shows its state text, faults and warnings only by icon and colour.
    const auto& chips = view->statusCard()->list()->chips();
    EXPECT_TRUE(chips[0]->isLit());
    EXPECT_EQ(chips[0]->stateText(), QStringLiteral("On"));
    EXPECT_EQ(chips[1]->stateText(), QStringLiteral("Off"));
    EXPECT_EQ(chips[3]->glyph(), MonitorGlyph::error);
    EXPECT_FALSE(chips[3]->showsState());
    EXPECT_EQ(chips[3]->toolTip(), QStringLiteral("Permanent Error: Triggered"));
    EXPECT_EQ(chips[4]->toolTip(), QStringLiteral("Discharge MOS Damage: Inactive"));
    EXPECT_EQ(chips[19]->glyph(), MonitorGlyph::warning);
    EXPECT_EQ(chips[4]->glyph(), MonitorGlyph::outlinedCircle);
    EXPECT_EQ(chips[0]->objectName(), QStringLiteral("monitor-status-item-mos-0"));
    EXPECT_EQ(chips[3]->objectName(), QStringLiteral("monitor-status-item-error-0"));

    DynamicData next = sampleData(12, 1u << 25);
    next.baseInfo.voltageMv = 51000;
    // The cards are updated in place, so the summary pointer fetched before this feed is still the
    // one on screen.
    feed(next);
    EXPECT_EQ(view->overviewTile(MonitorMetric::voltage)->value(), QStringLiteral("51.00V"));
    EXPECT_EQ(summary->content().statusColor, AppColorToken::success);
    EXPECT_TRUE(summary->faultPill()->isHidden());
}

TEST_F(MonitorViewTest, ChartFormFollowsCellCountAndWindowWidth)
{
    struct Case {
        int width;
        int cells;
        CellVoltageChartCard::Form form;
    };
    // Each pair sits on the limit for its width: 8 cells at 600, 16 at 900 and 24 at 1300 still
    // stand upright, and one cell more turns the chart to horizontal rows.
    const Case cases[] = {
        {600, 8, CellVoltageChartCard::Form::vertical},   {600, 9, CellVoltageChartCard::Form::horizontal},
        {900, 16, CellVoltageChartCard::Form::vertical},  {900, 17, CellVoltageChartCard::Form::horizontal},
        {1300, 24, CellVoltageChartCard::Form::vertical}, {1300, 25, CellVoltageChartCard::Form::horizontal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, " << c.cells << " cells");
        open(c.width);
        feed(sampleData(c.cells));
        const CellVoltageChartCard* card = view->chartCard();
        EXPECT_EQ(card->form(), c.form);
        // Both charts exist whatever the form is, so the form has to be checked by which of them
        // is visible.
        EXPECT_EQ(card->verticalChart()->isVisible(), c.form == CellVoltageChartCard::Form::vertical);
        EXPECT_EQ(card->horizontalChart()->isVisible(), c.form == CellVoltageChartCard::Form::horizontal);
        // The balancing third cell is drawn in danger in either form.
        const auto barColor = [&](int i) {
            return c.form == CellVoltageChartCard::Form::vertical ? card->verticalChart()->barColor(i)
                                                                  : card->horizontalChart()->barColor(i);
        };
        EXPECT_EQ(barColor(2), AppColors::light().danger);
        EXPECT_EQ(barColor(1), AppColors::light().accent);
    }
    EXPECT_EQ(CellVoltageChartCard::verticalChartHeight(ResponsiveLayout::mobile, 900), 250);
    EXPECT_EQ(CellVoltageChartCard::verticalChartHeight(ResponsiveLayout::tablet, 900), 310);
    // Desktop is sampled at three window heights because its chart grows with the window; a very
    // tall and a very short one show how far it goes.
    EXPECT_EQ(CellVoltageChartCard::verticalChartHeight(ResponsiveLayout::desktop, 900), 150);
    EXPECT_EQ(CellVoltageChartCard::verticalChartHeight(ResponsiveLayout::desktop, 2000), 200);
    EXPECT_EQ(CellVoltageChartCard::verticalChartHeight(ResponsiveLayout::desktop, 300), 100);
    // The step jumps from 2 straight to 4: every second of 32 cells makes 16 labels, 33 would make
    // 17, and with a step of 4 only 9 remain.
    EXPECT_EQ(CellVoltageVerticalChart::labelStep(18), 1);
    EXPECT_EQ(CellVoltageVerticalChart::labelStep(20), 2);
    EXPECT_EQ(CellVoltageVerticalChart::labelStep(32), 2);
    EXPECT_EQ(CellVoltageVerticalChart::labelStep(33), 4);
}

TEST_F(MonitorViewTest, EqualCellsFillTwoHundredOfTwoHundredTwentyAndDifferenceZero)
{
    open(600);
    DynamicData data = sampleData(10);
    // Equal cells have no spread, so a scale stretched from the lowest to the highest value would
    // have no length. Each bar must still get 200/220, about 0.909, and the difference must read
    // zero, not a placeholder.
    data.setCellVoltage(QList<int>(10, 3300));
    feed(data);
    const CellVoltageHorizontalChart* chart = view->chartCard()->horizontalChart();
    ASSERT_EQ(view->chartCard()->form(), CellVoltageChartCard::Form::horizontal);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(chart->fraction(i), 200.0 / 220.0, 1e-9);
    // Rows are addressed from zero but labelled from one.
    EXPECT_EQ(chart->rowAccessibleLabel(0), QStringLiteral("1: 3300 mV"));
    EXPECT_EQ(chart->rowHeight(), 26);
    EXPECT_EQ(view->voltageDifferencePill()->text(), QStringLiteral("0mV"));
}

TEST_F(MonitorViewTest, ARepeatedPollRepaintsNothingAndAChangeMovesTheBars)
{
    open(1300);
    feed(sampleData(16));
    CellVoltageVerticalChart* chart = view->chartCard()->verticalChart();
    // The first record sets the bars moving, and each frame of that animation would add to the
    // paint count, so it has to end before the counts are noted.
    ASSERT_TRUE(eventually([chart] { return !chart->isAnimating(); }));
    ASSERT_TRUE(chart->isVisible());
    settle();
    PaintProbe probe(view.get());
    // Gets the probe's own first paint and all pending repaints out of the way, so that the
    // numbers read next are a steady baseline.
    ASSERT_TRUE(probe.flush());
    const int paints = chart->paintCount();
    const int moves = chart->moveCount();
    ASSERT_GT(paints, 0);
    for (int i = 0; i < 5; ++i)
        feed(sampleData(16));
    EXPECT_FALSE(chart->isAnimating());
    EXPECT_EQ(chart->moveCount(), moves);
    // A repaint asked for by the five polls might still be queued here. Flushing makes it happen,
    // so an unchanged count really means that none was asked for.
    ASSERT_TRUE(probe.flush());
    EXPECT_EQ(chart->paintCount(), paints);

    DynamicData changed = sampleData(16);
    QList<int> v = changed.cellVoltage();
    // Cell 0 rises from 3280, the lowest value, to 3305, which leaves cell 6 with 3282 as the new
    // lowest, so the spread changes along with the one bar.
    v[0] += 25;
    changed.setCellVoltage(v);
    feed(changed);
    // One new record makes one move for the chart as a whole, however many bars it shifts.
    EXPECT_EQ(chart->moveCount(), moves + 1);
    EXPECT_TRUE(eventually([chart] { return !chart->isAnimating(); }));
    EXPECT_GT(chart->paintCount(), paints);
}

TEST_F(MonitorViewTest, ToggleStoresTheChoiceAndWarnsWhenItCannotBeSaved)
{
    // The window is tall enough for the opened list to be held back by its own limit of 360 rather
    // than by lack of room.
    open(1300, 1600);
    feed(sampleData(12));
    MonitorStatusCard* card = view->statusCard();
    EXPECT_EQ(card->revealedHeight(), 0);

    QTest::mouseClick(card->summary(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model.statusExpanded());
    EXPECT_EQ(store.values[MonitorViewModel::kStatusExpandedKey], QStringLiteral("true"));
    // The model and the store have changed by now, but the card opens by animation in real time,
    // so its height needs waiting for.
    EXPECT_TRUE(eventually([card] { return card->revealedHeight() > 0; }));
    EXPECT_TRUE(card->summary()->isChecked());
    EXPECT_EQ(card->summary()->content().toggleText, QStringLiteral("Collapse"));
    // A tall desktop window: the list stops at 360 and scrolls.
    EXPECT_LE(card->list()->scrollArea()->height(), 360);
    EXPECT_EQ(MonitorStatusList::maxScrollHeight(ResponsiveLayout::desktop, 1600), 360);
    EXPECT_EQ(MonitorStatusList::maxScrollHeight(ResponsiveLayout::tablet, 600), 150);

    // From here on writes fail. The second click must still collapse the list and leave the model
    // collapsed; the failure shows only as a warning in the snack bar.
    store.failWrites = true;
    QTest::mouseClick(card->summary(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model.statusExpanded()) << "the list stays as toggled";
    AppSnackBar* bar = AppSnackBarHost::of(view.get()).current();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("Could not save the display preference"));
    EXPECT_EQ(bar->tone(), AppFeedbackTone::warning);
    EXPECT_TRUE(eventually([card] { return card->revealedHeight() == 0; }));
}

TEST_F(MonitorViewTest, RendersInBothThemesAtSeveralWidths)
{
    const std::pair<const char*, const AppThemeData*> themes[] = {{"light", &AppTheme::lightTheme()},
                                                                  {"dark", &AppTheme::darkTheme()}};
    const std::tuple<int, int, int> shapes[] = {{420, 1500, 8}, {900, 1300, 20}, {1400, 1100, 16}};
    for (const auto& [name, theme] : themes) {
        // Applied before open(), so each page is built under the theme it is pictured in.
        AppTheme::apply(*theme);
        for (const auto& [width, height, cells] : shapes) {
            SCOPED_TRACE(testing::Message() << name << " " << width);
            open(width, height);
            feed(sampleData(cells, (1u << 25) | (1u << 24) | (1u << 9)));
            // Set through the model instead of by a click, and expected to be ready at once
            // because the store is in memory. After the first round the value is already true,
            // since the model outlives each page.
            ASSERT_TRUE(model.setStatusExpanded(true).isReady());
            settle();
            // A picture taken during the animation would show a half-open list.
            ASSERT_TRUE(eventually([this] { return !view->statusCard()->isAnimating(); })) << "the list is open";
            view->refreshNow();
            const QImage image = view->grab().toImage();
            ASSERT_FALSE(image.isNull());
            // Not blank: the page background and the cards differ.
            EXPECT_NE(image.pixelColor(2, 2), image.pixelColor(width / 2, 120));
            // The two strings fill %1 and %2 together and the width then takes %3, giving names
            // such as monitor-light-420.png. Two themes and three shapes make six files, which the
            // next run overwrites.
            const QString file = QStringLiteral("%1/monitor-%2-%3.png").arg(artifactsDir(), QString::fromLatin1(name)).arg(width);
            EXPECT_TRUE(image.save(file)) << file.toStdString();
        }
    }
}

TEST_F(MonitorViewTest, AThemeChangePaintsTheBarsInTheNewPalette)
{
    open(1300);
    feed(sampleData(12));
    EXPECT_EQ(view->chartCard()->verticalChart()->barColor(1), AppColors::light().accent);
    // No new record is fed after the change, so the bars must take their colours from the current
    // theme and not from one remembered when the data came. The balancing third cell has to follow
    // as well.
    AppTheme::apply(AppTheme::darkTheme());
    settle();
    EXPECT_EQ(view->chartCard()->verticalChart()->barColor(1), AppColors::dark().accent);
    EXPECT_EQ(view->chartCard()->verticalChart()->barColor(2), AppColors::dark().danger);
}
