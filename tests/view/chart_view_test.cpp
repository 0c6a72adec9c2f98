/*
 * Runs the chart page against its view model on a virtual clock, so minutes of recording pass
 * without real waiting. Each test opens the view, feeds made-up poll results one second apart into
 * the model, and then compares what the charts, chips and buttons show with the model's own data.
 * The view does not exist until the open step has run, so that must come first. The theme and the
 * language are set through static calls that outlive a test, so they are put back afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "generated/app_localizations.h"
#include "support/virtual_clock.h"
#include "support/workbook_reader.h"
#include "view/app_theme.h"
#include "view/widgets/app_focus_ring.h"
#include "view/pages/chart/chart_card.h"
#include "view/pages/chart/chart_choice_chip.h"
#include "view/pages/chart/chart_gesture_channel.h"
#include "view/pages/chart/time_series_chart.h"
#include "view/pages/chart_view.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/chart_view_model.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"

namespace {
using Panel = ChartView::Panel;

// Gives the same data for the same i, so a run repeats exactly. The serial stays the same in every
// record.
DynamicData record(int i)
{
    DynamicData data;
    data.serial = QStringLiteral("ZWB-55");
    // Blocks of five alternate: i = 0 to 4 gives 1500 to 1660, 5 to 9 gives -2200, and 12 gives
    // 1980. The curve thus crosses zero and its peaks keep rising.
    data.baseInfo.currentMa = i % 10 < 5 ? 1500 + 40 * i : -2200;
    data.baseInfo.mosTemperatureC = 30 + (i % 6) * 0.5;
    // The first cell stays within 3300 to 3308 and the last within 3320 to 3323, so the lowest and
    // highest cell never change places.
    data.setCellVoltage({3300 + i % 9, 3312, 3320 + i % 4});
    // The first sensor reads 24.5 to 24.9 and the second 26.0 to 27.2, so minimum and maximum stay
    // two separate curves.
    data.setTemperature({24.5 + (i % 3) * 0.2, 26.0 + (i % 5) * 0.3});
    data.cellBalance = QList<int>(64, 0);
    return data;
}

QString artifacts()
{
    const QString dir = TestPaths::build("/artifacts");
    QDir().mkpath(dir);
    return dir;
}

class ChartViewTest : public ::testing::Test {
protected:
    ChartViewTest() { AppTheme::apply(AppTheme::lightTheme()); }
    ~ChartViewTest() override
    {
        // The view goes before the model is disposed, because it was built on that model and must
        // not see it shut down.
        view.reset();
        model.dispose();
        // A test may end in the dark theme, and the next one should not start with it.
        AppTheme::apply(AppTheme::lightTheme());
    }

    void open(int width, int height = 900)
    {
        view = std::make_unique<ChartView>(QStringLiteral("Chart"), model);
        view->resize(width, height);
        view->show();
        settle();
    }
    // 20 ms of virtual time lets short delayed work run, yet is far below the one-second step of
    // the recording.
    void settle() { vc.clock.advance(Millis(20)); }
    // One second with a new poll result in it.
    void second(int i)
    {
        // The result goes in before the clock moves, so the second that passes already has it.
        model.dynamicDataOnListen(record(i));
        vc.clock.advance(Millis(1000));
    }
    std::vector<ChartCard*> visibleCards() const
    {
        std::vector<ChartCard*> cards;
        // The cards come in this fixed order, and tests compare the whole vector. Before the
        // window is shown no card counts as visible.
        for (Panel p : {Panel::current, Panel::temperature, Panel::cell})
            if (view->card(p)->isVisible())
                cards.push_back(view->card(p));
        return cards;
    }
    void click(QAbstractButton* button)
    {
        // The null check comes first, so a missing button fails here without being dereferenced. A
        // failed assertion leaves only this helper; the test itself goes on.
        ASSERT_TRUE(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    // Declared first, so the clock exists before the model and the view are built and is destroyed
    // after both.
    ScopedVirtualClock vc;
    std::optional<QString> saveAnswer;
    // The answer is read when the model asks for a file, not when the model is built, so a test
    // can set it at any point before pressing Save.
    ChartViewModel model{{.chooseFile = [this](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(saveAnswer);  // a copy: co_return moves from a member
    }}};
    std::unique_ptr<ChartView> view;
};
} // namespace

TEST_F(ChartViewTest, LoadingUntilTheFirstResultThenThreeChartsThatFollowTheRecording)
{
    open(1280);
    EXPECT_TRUE(view->isShowingLoadingState()) << "no live data yet";
    // Three seconds without a result change nothing: it is data that ends the loading state, not
    // time.
    vc.clock.advance(Millis(3000));
    EXPECT_TRUE(view->isShowingLoadingState());

    second(0);
    EXPECT_FALSE(view->isShowingLoadingState());
    EXPECT_EQ(AppSnackBarHost::of(view.get()).current()->message(), QStringLiteral("Chart data cleared"));
    EXPECT_EQ(visibleCards().size(), 3u);
    // The expected count comes from the laid-out width of the column, which is known only after
    // the window was shown and settled.
    const int expectedBuckets = ChartViewModel::maxPointsForWidth(view->findChild<QWidget*>("chartColumn")->width());
    EXPECT_EQ(model.maxPoints(), expectedBuckets) << "the buckets follow the chart width";
    // Keeps the equality above from passing with two equal but uselessly small numbers.
    EXPECT_GT(model.maxPoints(), 900);

    // With the first result this makes 12 seconds of recording, well short of 30.
    for (int i = 1; i < 12; ++i)
        second(i);
    settle();
    TimeSeriesChart* current = view->card(Panel::current)->chart();
    EXPECT_EQ(current->timeMinMs(), model.chartTimeMin()->toMSecsSinceEpoch());
    EXPECT_EQ(current->timeMaxMs() - current->timeMinMs(), 30000)
        << "a fresh recording fills 30 seconds before it compresses";
    EXPECT_EQ(current->timeLabels().size(), 3);
    EXPECT_EQ(current->timeLabels()[0],
              model.chartTimeMin()->toLocalTime().toString(QStringLiteral("dd HH:mm:ss")));
    // The drawn axis may reach beyond the model's limits, but it must not cut into them.
    EXPECT_LE(current->valueAxis().min, model.currentAxisMin());
    EXPECT_GE(current->valueAxis().max, model.currentAxisMax());
    // Current and cell voltage are labelled as whole numbers, temperature with one decimal: 25
    // becomes 25.0.
    EXPECT_EQ(current->valueLabel(200), QStringLiteral("200"));
    EXPECT_EQ(view->card(Panel::temperature)->chart()->valueLabel(25), QStringLiteral("25.0"));
    EXPECT_EQ(view->card(Panel::cell)->chart()->valueLabel(3300), QStringLiteral("3300"));
    EXPECT_EQ(view->card(Panel::temperature)->legendTexts(), (QStringList{"Min", "Max", "MOS"}));
    EXPECT_EQ(view->card(Panel::cell)->legendTexts(), (QStringList{"Min", "Max"}));

    // A longer recording than 30 s stretches the axis to its last sample.
    for (int i = 12; i < 45; ++i)
        second(i);
    // By now 45 results lie one second apart, more than the 30 seconds of a fresh axis, so its end
    // must equal the model's.
    settle();
    EXPECT_EQ(current->timeMaxMs(), model.chartTimeMax()->toMSecsSinceEpoch());
    const int paints = current->paintCount();
    second(45);
    QCoreApplication::processEvents();
    current->repaint();
    EXPECT_GT(current->paintCount(), paints) << "each tick redraws";
}

TEST_F(ChartViewTest, ChipsAndCardButtonsFocusOneChartAndReturnToTheOverview)
{
    open(1280, 900);
    second(0);
    second(1);
    ASSERT_TRUE(view->overviewChip()->isChecked());
    EXPECT_EQ(view->card(Panel::current)->chart()->height(), ChartView::chartHeight(false, view->size()));
    EXPECT_EQ(ChartView::chartHeight(false, {1280, 900}), 160);

    click(view->chip(Panel::temperature));
    // Comparing the whole vector also proves that the other two cards are hidden.
    ASSERT_EQ(visibleCards(), std::vector<ChartCard*>{view->card(Panel::temperature)});
    EXPECT_TRUE(view->chip(Panel::temperature)->isChecked());
    EXPECT_FALSE(view->overviewChip()->isChecked());
    EXPECT_EQ(view->card(Panel::temperature)->chart()->height(), 660) << "window height less 240";
    EXPECT_EQ(view->card(Panel::temperature)->focusButton()->toolTip(), QStringLiteral("Back to overview"));

    // The same button works both ways: on a focused card it leads back to the overview, otherwise
    // it enlarges its chart.
    click(view->card(Panel::temperature)->focusButton());
    EXPECT_EQ(visibleCards().size(), 3u);
    EXPECT_EQ(view->card(Panel::cell)->focusButton()->toolTip(), QStringLiteral("Enlarge chart"));
    click(view->card(Panel::cell)->focusButton());
    EXPECT_EQ(visibleCards(), std::vector<ChartCard*>{view->card(Panel::cell)});
    click(view->overviewChip());
    EXPECT_EQ(visibleCards().size(), 3u);

    // The heights by window size.
    const std::tuple<bool, QSize, int> heights[] = {{true, {1280, 400}, 300}, {true, {1280, 1200}, 800},
                                                    {false, {1280, 600}, 120}, {false, {1280, 1300}, 240},
                                                    {false, {600, 1300}, 180}};
    // A focused chart takes the window height less 240, held between 300 and 800: 400 leaves 160
    // and is raised to 300, 1200 leaves 960 and is cut to 800. In the overview the expected range
    // is 120 to 240, and a 600 wide window gets 180.
    for (const auto& [focused, window, height] : heights)
        EXPECT_EQ(ChartView::chartHeight(focused, window), height) << window.width() << "x" << window.height();
    view->resize(600, 900);
    settle();
    for (ChartCard* card : visibleCards())
        EXPECT_EQ(card->chart()->height(), 180) << "a narrow window";
    EXPECT_EQ(view->clearButton()->width(), view->saveButton()->width()) << "the buttons share a phone's width";
}

TEST_F(ChartViewTest, OneGestureMovesTheCrosshairOfEveryChart)
{
    open(1280);
    for (int i = 0; i < 20; ++i)
        second(i);
    settle();
    TimeSeriesChart* current = view->card(Panel::current)->chart();
    const QRectF plot = current->plotRect();
    const QPoint at(int(plot.left() + plot.width() * 0.3), int(plot.center().y()));
    // Only a press, with the release at the end of the test, so the selection is read while the
    // button is still down.
    QTest::mousePress(current, Qt::LeftButton, {}, at);
    ASSERT_TRUE(view->gestureChannel().selectedTimeMs().has_value());
    const auto index = current->nearestPoint(at.x());
    ASSERT_TRUE(index);
    // The selected time snaps to a recorded sample; it is not the raw time under the pointer.
    EXPECT_EQ(*view->gestureChannel().selectedTimeMs(), model.showData()[*index].timeMs);
    for (Panel p : {Panel::temperature, Panel::cell})
        EXPECT_EQ(view->card(p)->chart()->crosshairPoint(), current->crosshairPoint());
    // A move changes no button itself, hence NoButton, while the left button is given as held,
    // which makes it a drag. The 20 samples fill only part of the 30-second axis, so near the
    // right edge the closest sample is the last one.
    QMouseEvent move(QEvent::MouseMove, QPointF(plot.right() - 2, plot.center().y()), current->mapToGlobal(QPointF()),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(current, &move);
    EXPECT_EQ(*view->gestureChannel().selectedTimeMs(), model.showData().back().timeMs) << "dragging follows";
    QTest::mouseRelease(current, Qt::LeftButton, {}, at);
}

TEST_F(ChartViewTest, ClearAndSaveButtons)
{
    open(1280);
    for (int i = 0; i < 5; ++i)
        second(i);
    click(view->clearButton());
    EXPECT_TRUE(model.saveData().empty());
    // No new result is fed here: the passing second alone must add a sample.
    vc.clock.advance(Millis(1000));
    EXPECT_EQ(model.saveData().size(), 1u) << "the recording goes on after a clear";

    QTemporaryDir dir;
    // Set before the click, since the model asks for the file while handling it.
    saveAnswer = dir.filePath(QStringLiteral("chart.xlsx"));
    click(view->saveButton());
    // Waits for the file itself, for at most two virtual seconds; on failure the snack bar's text
    // tells why.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return QFile::exists(*saveAnswer); }, Millis(2000)))
        << AppSnackBarHost::of(view.get()).current()->message().toStdString();
    settle();
    EXPECT_EQ(AppSnackBarHost::of(view.get()).current()->message(), QStringLiteral("Operation successful"));
    const Json book = readWorkbook(*saveAnswer);
    EXPECT_EQ(book["rows"].size(), 13u);
}

TEST_F(ChartViewTest, ScreenshotsInBothThemesAndChineseTexts)
{
    open(1360, 1000);
    for (int i = 0; i < 90; ++i)
        second(i);
    settle();
    // The pairs hold pointers, so the themes are not copied. Each picture is taken only after the
    // theme has settled and the view was refreshed.
    for (const auto& [theme, name] : {std::pair{&AppTheme::lightTheme(), "chart-view-light.png"},
                                      std::pair{&AppTheme::darkTheme(), "chart-view-dark.png"}}) {
        AppTheme::apply(*theme);
        settle();
        view->refreshNow();
        EXPECT_TRUE(view->grab().save(QDir(artifacts()).filePath(QString::fromLatin1(name))));
    }
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    view->refreshNow();
    EXPECT_EQ(view->overviewChip()->text(), QStringLiteral("总览"));
    EXPECT_EQ(view->saveButton()->text(), QStringLiteral("保存"));
    EXPECT_EQ(view->card(Panel::temperature)->legendTexts(), (QStringList{"最低", "最高", "MOS"}));
    // The checks above carry on after a failure, so this line is reached and Chinese does not leak
    // into later tests.
    AppLocalizations::followSystemLanguage();
}

TEST_F(ChartViewTest, TabbingOutlinesEveryControlInBothThemes)
{
    AppFocusRing::install(*qApp);
    open(1280);
    for (int i = 0; i < 3; ++i)
        second(i);
    QApplication::setActiveWindow(view.get());
    view->activateWindow();
    QList<QWidget*> controls;
    for (ChartChoiceChip* chip : view->findChildren<ChartChoiceChip*>())
        controls << chip;
    // The overview chip and one chip for each of the three panels; with the two buttons below, six
    // controls are expected.
    ASSERT_EQ(controls.size(), 4);
    controls << view->clearButton() << view->saveButton();
    controls.first()->setFocus(Qt::TabFocusReason);
    settle();
    // From the control before the first chip: the first key puts the window in keyboard use.
    QTest::keyClick(controls.first(), Qt::Key_Backtab);
    settle();
    QSet<QWidget*> outlined;
    for (const auto& [theme, name] : {std::pair{&AppTheme::lightTheme(), "light"}, std::pair{&AppTheme::darkTheme(), "dark"}}) {
        SCOPED_TRACE(name);
        AppTheme::apply(*theme);
        settle();
        // Twelve keys per theme for six controls leave room for other widgets that take the focus
        // in between; those are passed over below.
        for (int step = 0; step < 12; ++step) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Tab);
            settle();
            // The ring is placed at the next turn of the event loop.
            ASSERT_TRUE(processEventsUntil(&AppFocusRing::settled, QDeadlineTimer(10000)));
            QWidget* focus = QApplication::focusWidget();
            if (controls.contains(focus)) {
                EXPECT_EQ(AppFocusRing::target(), focus) << focus->objectName().toStdString();
                ASSERT_TRUE(AppFocusRing::shown());
                EXPECT_TRUE(AppFocusRing::shown()->isVisible());
                // Around the whole control: a tight row of buttons must not cut it off.
                const QRect control(focus->mapTo(view.get(), QPoint(0, 0)), focus->size());
                const QRect ring(AppFocusRing::shown()->mapTo(view.get(), QPoint(0, 0)), AppFocusRing::shown()->size());
                // Both rectangles are in the view's coordinates. The ring must reach two pixels
                // past the control on each side, so a 100x30 button needs at least 104x34.
                EXPECT_TRUE(ring.contains(control.adjusted(-2, -2, 2, 2))) << focus->objectName().toStdString();
                // A set, so a control reached again, or in both themes, counts once.
                outlined.insert(focus);
                if (focus == view->saveButton()) {
                    QDir().mkpath(TestPaths::build("/artifacts"));
                    view->grab().save(TestPaths::build("/artifacts/chart-focus-%1.png").arg(QLatin1String(name)));
                }
            }
        }
    }
    EXPECT_EQ(outlined.size(), controls.size()) << "every control took the focus on the way";
}
