/*
 * Drives the log page against a simulated device and checks what it shows, reads and clears. A
 * test usually grants permissions, attaches the model, fills the simulator's log and opens the
 * page, which starts the first read; it then waits for the read and calls refreshNow before it
 * looks at the rows. Further pages are fetched by reaching the end of the list. Waiting is done by
 * advancing the fixture's clock. Theme and language are shared by the process, so tests that
 * change them put them back.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "support/work_teardown.h"
#include "fakes/grantable_permissions.h"
#include "fakes/null_bms_model_telemetry.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"
#include "view/app_theme.h"
#include "view/pages/log/log_record_delegate.h"
#include "view/pages/log/log_record_list_model.h"
#include "view/pages/log_view.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/dashboard_page.h"
#include "view_model/log_view_model.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"

namespace {
// Builds n records that can be told apart, behind one leading record that the page does not list:
// logOf(4) stores five and shows four. Record i has day i % 28 + 1, code codes[i % 8] and value
// 2981 + i, so record 1 is 2 March with code 26 and value 2982. The day falls back to 1 at i = 28,
// so dates do not keep rising in the longer logs.
std::vector<SimLogRecord> logOf(int n)
{
    const std::uint8_t codes[] = {17, 26, 52, 0, 39, 51, 53, 24};
    std::vector<SimLogRecord> log{{24, 1, 1, 0, 54, 0, 3000}};
    for (int i = 1; i <= n; ++i)
        log.push_back({24, 3, std::uint8_t(i % 28 + 1), 9, codes[i % 8], std::uint8_t(i), std::uint16_t(2981 + i)});
    return log;
}

// Holds the model, the permissions and the page for one test. The page is not built here, because
// several tests must set permissions or the log before it first appears.
class LogViewTest : public SimFixture {
protected:
    // The consent gate answers yes at once, so no test has to deal with a consent question. The
    // theme is set here as well as in the destructor, so a test starts light whatever ran before
    // it.
    LogViewTest()
    {
        installStandardHandlers(sim);
        bms.setConsentGate([] { return true; });
        AppTheme::apply(AppTheme::lightTheme());
    }
    // The order matters: the page refers to the model and the model to bms, so the page goes
    // first, then the model is disposed, and bms is stopped last.
    ~LogViewTest() override
    {
        view.reset();
        model.dispose();
        stopAndWaitOut(bms);
        AppTheme::apply(AppTheme::lightTheme());
    }
    // The assignment builds the new page before it destroys an old one. A test that opens a second
    // page must reset view first if the two must not overlap.
    void open(int width, int height = 900)
    {
        view = std::make_unique<LogView>(QStringLiteral("Log"), model, permissions);
        view->resize(width, height);
        view->show();
        settle();
    }
    // Waits up to 5000 ms of clock time for the first dynamic data, so the tests start with a
    // device that is already answering. A failed assertion leaves only this helper; the test
    // itself goes on.
    void attach()
    {
        bms.init(&transport);
        ASSERT_TRUE(vc.clock.advanceUntil([this] { return bms.latestDynamicData().has_value(); }, Millis(5000)));
    }
    void settle(Millis d = Millis(50)) { vc.clock.advance(d); }
    // Returns false if loading has not ended within 20000 ms. Otherwise it settles once more, and
    // the comma expression turns that into true. It waits for the end of a read, not for its
    // start: with nothing loading it succeeds at once, so the read must already be under way.
    bool readDone() { return vc.clock.advanceUntil([this] { return !model.isLoading(); }, Millis(20000)) && (settle(), true); }
    // A row's text of the page's list model.
    QString field(int row, int role) const { return view->records()->index(row).data(role).toString(); }
    // Moving the bar to its maximum is what asks for the next page. The rows must overflow the
    // list, since with a maximum of 0 the bar could not move and no read would follow.
    void scrollToEnd()
    {
        QScrollBar* bar = view->list()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the rows overflow the list";
        bar->setValue(bar->maximum());
    }
    // Looks through all widgets of the application, so the caller needs no pointer to the dialog.
    // Hidden buttons are skipped, which lets a null result mean that the dialog is no longer on
    // screen.
    QAbstractButton* dialogButton(const char* name) const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->objectName() == QLatin1String(name) && b->isVisible())
                return b;
        return nullptr;
    }

    // Declared in order of dependence: bms takes the address of telemetry and model takes bms.
    // Members are destroyed in reverse, so none outlives what it refers to.
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    GrantablePermissions permissions;
    LogViewModel model{bms};
    std::unique_ptr<LogView> view;
};
} // namespace

TEST_F(LogViewTest, TheReadFeatureDecidesThePanelAndTheClearFeatureTheAction)
{
    attach();
    // Four records are stored, the leading one included, so the page is expected to list three.
    sim.state().log = logOf(3);
    open(1280);
    EXPECT_FALSE(view->isShowingLoadingState());
    EXPECT_EQ(view->panel(), nullptr) << "without logsRead only the header";
    ASSERT_TRUE(view->clearAction());
    EXPECT_FALSE(view->clearAction()->isVisible());
    // A full second passes so that a read started by mistake would have time to deliver records.
    vc.clock.advance(Millis(1000));
    EXPECT_TRUE(model.logs().isEmpty()) << "and no read";

    permissions.grant({QStringLiteral("logs.read")});
    settle();
    ASSERT_TRUE(view->panel());
    ASSERT_TRUE(readDone());
    EXPECT_EQ(model.logs().size(), 3u) << "the panel reads the log once when it is shown";
    EXPECT_FALSE(view->clearAction()->isVisible());
    permissions.grant({QStringLiteral("logs.read"), QStringLiteral("logs.clear")});
    settle();
    EXPECT_TRUE(view->clearAction()->isVisible());
    // Withdrawing only the read permission while the page is open must remove the panel and also
    // turn reading off in the model, not just hide the rows.
    permissions.grant({QStringLiteral("logs.clear")});
    settle();
    EXPECT_EQ(view->panel(), nullptr);
    EXPECT_FALSE(model.readEnabled());
}

TEST_F(LogViewTest, DesktopTableAndCardsElsewhereWithTheEventTextsAndTheNextPageAtTheEnd)
{
    permissions.grant({QStringLiteral("logs.read"), QStringLiteral("logs.clear")});
    attach();
    // 25 records make two full pages of ten and a last one of five, so the row count goes 10, 20,
    // 25.
    sim.state().log = logOf(25);
    open(1280, 700);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    EXPECT_EQ(view->columnHeadings(), (QList<QString>{"#", "Event", "Time", "Value", "Location"}));
    ASSERT_EQ(view->rowCount(), 10);
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("10 records"));
    EXPECT_TRUE(view->showsTable());
    EXPECT_EQ(field(0, LogRecordListModel::NumberRole), QStringLiteral("1"));
    EXPECT_EQ(field(0, LogRecordListModel::EventRole), QStringLiteral("Charge Effective"));  // code 26
    EXPECT_EQ(field(0, LogRecordListModel::TimeRole), QStringLiteral("2024-03-02 09:00:00"));
    // The stored value counts in tens of mAh here: record 1 holds 2982 and is shown as 29820mAh.
    EXPECT_EQ(field(0, LogRecordListModel::ValueRole), QString::number(2982 * 10) + QStringLiteral("mAh"));
    EXPECT_EQ(field(0, LogRecordListModel::LocationRole), QStringLiteral("1"));
    EXPECT_EQ(view->records()->index(0).data(LogRecordListModel::ColorRole).toInt(), int(AppColorToken::success));
    EXPECT_GE(view->list()->visualRect(view->records()->index(0)).height(), 58);
    EXPECT_EQ(field(1, LogRecordListModel::EventRole), QStringLiteral("Humidity Alert"));
    // The same field of the record reads differently by event: record 1 with code 26 shows a plain
    // 1, record 2 with code 52 shows 2times.
    EXPECT_EQ(field(1, LogRecordListModel::LocationRole), QStringLiteral("2times"));
    EXPECT_EQ(view->records()->index(1).data(LogRecordListModel::ColorRole).toInt(), int(AppColorToken::warning));

    // Scrolling to the end loads the next page.
    scrollToEnd();
    ASSERT_TRUE(readDone());
    view->refreshNow();
    EXPECT_EQ(view->rowCount(), 20);
    scrollToEnd();
    ASSERT_TRUE(readDone());
    view->refreshNow();
    EXPECT_EQ(view->rowCount(), 25);
    // The third page came back with five rows, and the indicator now tells the user that the end
    // is reached.
    EXPECT_TRUE(view->indicatorLabel()->text().startsWith(QStringLiteral("No more")));

    // The same list as cards on a narrow window.
    view->resize(600, 900);
    settle();
    view->refreshNow();
    // Changing the layout must not drop the pages already loaded or start the list over.
    ASSERT_EQ(view->rowCount(), 25);
    EXPECT_FALSE(view->showsTable());
    EXPECT_TRUE(view->columnHeadings().isEmpty());
    EXPECT_TRUE(qobject_cast<QToolButton*>(view->clearAction())) << "an icon button on a phone";
    EXPECT_EQ(view->clearAction()->toolTip(), QStringLiteral("Clear logs"));
    const QRect card = view->list()->visualRect(view->records()->index(0));
    EXPECT_GT(card.height(), 58) << "a card holds the event, the time and the chips";
    EXPECT_LE(card.width(), view->list()->viewport()->width());

    // The records are not read again: the event name and the count are expected in Chinese from
    // the data already loaded.
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    view->refreshNow();
    EXPECT_EQ(field(0, LogRecordListModel::EventRole), QStringLiteral("充电有效"));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("25 条记录"));
    // Gives up the language forced above, which would otherwise stay in force for later tests.
    AppLocalizations::followSystemLanguage();
}

TEST_F(LogViewTest, ANextPageAddsOnlyItsRowsAndAReadFromTheStartBeginsTheListAgain)
{
    permissions.grant({QStringLiteral("logs.read")});
    attach();
    sim.state().log = logOf(25);
    open(1280, 700);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    ASSERT_EQ(view->rowCount(), 10);

    // The spies are attached after the first page is in, so they count only what the second page
    // and the later refresh cause.
    QSignalSpy inserted(view->records(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(view->records(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(view->records(), &QAbstractItemModel::dataChanged);
    scrollToEnd();
    ASSERT_TRUE(readDone());
    view->refreshNow();
    ASSERT_EQ(inserted.size(), 1) << "one insertion for the page";
    // Arguments 1 and 2 of rowsInserted are the first and last new row: the second page takes rows
    // 10 to 19, directly behind rows 0 to 9.
    EXPECT_EQ(inserted[0][1].toInt(), 10);
    EXPECT_EQ(inserted[0][2].toInt(), 19);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed.size(), 0) << "the rows shown before are not touched";
    // Rows count from 0 and numbers from 1, so row 10 is record 11, whose day is 11 % 28 + 1 = 12.
    EXPECT_EQ(field(10, LogRecordListModel::NumberRole), QStringLiteral("11"));
    EXPECT_EQ(field(10, LogRecordListModel::TimeRole), QStringLiteral("2024-03-12 09:00:00"));

    // The refresh control reads from index 1 again: the list starts over with the new page.
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    // One reset replaces all 20 rows by the first ten, unlike the paging above, which had to do
    // without a reset.
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(view->rowCount(), 10);
    EXPECT_EQ(field(0, LogRecordListModel::NumberRole), QStringLiteral("1"));
}

TEST_F(LogViewTest, TheListTakesTheFocusArrowsMoveAndEachRowReadsAsOneText)
{
    permissions.grant({QStringLiteral("logs.read")});
    attach();
    sim.state().log = logOf(25);
    open(1280, 700);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    QListView* list = view->list();
    view->activateWindow();
    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list->focusPolicy() & Qt::TabFocus, Qt::TabFocus) << "reached with Tab";
    EXPECT_EQ(list->currentIndex().row(), 0) << "the focus starts on the first record";
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().row(), 0);
    // End reaches the last record, and with it the end of the list: the next page.
    QTest::keyClick(list, Qt::Key_End);
    // Only ten rows are loaded at this point, so End stops at row 9 although the device holds 25
    // records.
    EXPECT_EQ(list->currentIndex().row(), 9);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    EXPECT_EQ(view->rowCount(), 20);

    // A screen reader reads a row as one line with its fields, in the page's language.
    struct Case {
        const char* language;
        QString text;
    };
    const Case cases[] = {
        {"en", QStringLiteral("1 · Charge Effective · 2024-03-02 09:00:00 · Value: 29820mAh · Location: 1")},
        {"zh", QStringLiteral("1 · 充电有效 · 2024-03-02 09:00:00 · 值: 29820mAh · 位置: 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        AppLocalizations::setActiveLanguage(QString::fromLatin1(c.language));
        view->refreshNow();
        EXPECT_EQ(field(0, Qt::AccessibleTextRole), c.text);
        EXPECT_EQ(field(0, Qt::DisplayRole), c.text);
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
        ASSERT_TRUE(table);
        // One accessible child per loaded row, so a row is read as a whole rather than cell by
        // cell.
        EXPECT_EQ(table->childCount(), 20);
        ASSERT_TRUE(table->child(0));
        EXPECT_EQ(table->child(0)->text(QAccessible::Name), c.text);
        EXPECT_EQ(table->text(QAccessible::Name), view->countLabel()->text()) << "the list is named by its count";
    }
    AppLocalizations::followSystemLanguage();
}

TEST_F(LogViewTest, RowHeightsAreWorkedOutOncePerWidthAndLanguage)
{
    permissions.grant({QStringLiteral("logs.read")});
    attach();
    sim.state().log = logOf(25);
    open(600, 900);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    ASSERT_FALSE(view->showsTable());
    scrollToEnd();
    ASSERT_TRUE(readDone());
    view->refreshNow();
    ASSERT_EQ(view->rowCount(), 20);
    QListView* list = view->list();
    auto* delegate = qobject_cast<LogRecordDelegate*>(list->itemDelegate());
    ASSERT_TRUE(delegate);
    // The counter only grows, so the test compares differences: work done since this point shows
    // up as an increase.
    const int atFirstWidth = delegate->measurements();
    EXPECT_GE(atFirstWidth, 20) << "every card measured";

    // Layout passes at a width already seen measure nothing; a new width or language does.
    list->doItemsLayout();
    list->doItemsLayout();
    // The comparison is exact because one repeated measurement per layout pass would already mean
    // the heights are not being reused.
    EXPECT_EQ(delegate->measurements(), atFirstWidth);
    view->resize(560, 900);
    settle();
    view->refreshNow();
    const int atSecondWidth = delegate->measurements();
    EXPECT_GE(atSecondWidth - atFirstWidth, 20);
    view->resize(600, 900);
    settle();
    view->refreshNow();
    list->doItemsLayout();
    // Going 600, 560, 600 needs heights for both widths to be held at once; keeping just the
    // latest width would measure all 20 cards again here.
    EXPECT_EQ(delegate->measurements(), atSecondWidth) << "the first width's heights are kept";
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    view->refreshNow();
    EXPECT_GE(delegate->measurements() - atSecondWidth, 20) << "the event names changed length";
    AppLocalizations::followSystemLanguage();
}

// The list keeps its place across a width change: at the end of a long list, narrowing the
// window (taller cards) and widening it again (the table) leaves the record that was at the
// top in view, and the keyboard's record when the list has the focus.
TEST_F(LogViewTest, AWidthChangeKeepsTheRecordInView)
{
    permissions.grant({QStringLiteral("logs.read")});
    attach();
    sim.state().log = logOf(60);
    open(1280, 700);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    // Loads the remaining pages, ten rows at a time, from 10 up to 60. The assertion at the end of
    // the body stops the loop if a read brings nothing, which would otherwise repeat forever.
    while (view->rowCount() < 60) {
        const int before = view->rowCount();
        scrollToEnd();
        ASSERT_TRUE(readDone());
        view->refreshNow();
        ASSERT_GT(view->rowCount(), before);
    }
    scrollToEnd();
    QListView* list = view->list();
    // Finds the first visible row by probing down the middle of the viewport in steps of 4 px from
    // 0 to 60. Several probes are needed because the topmost point may fall into a gap between
    // rows; -1 means none was hit.
    const auto topRow = [list] {
        const QRect shown = list->viewport()->rect();
        for (int y = 0; y < 64; y += 4)
            if (const QModelIndex index = list->indexAt(QPoint(shown.center().x(), y)); index.isValid())
                return index.row();
        return -1;
    };
    // A row that is only partly visible counts as in view.
    const auto inView = [list](int row) {
        return list->viewport()->rect().intersects(list->visualRect(list->model()->index(row, 0)));
    };
    const int kept = topRow();
    ASSERT_GT(kept, 40) << "at the end of the list";
    struct Step {
        int width;
        bool table;
    };
    // The record noted at the start is checked after every step and never replaced by the current
    // top row, so small shifts that add up over the four changes would be noticed.
    for (const Step step : {Step{600, false}, Step{420, false}, Step{600, false}, Step{1280, true}}) {
        SCOPED_TRACE(step.width);
        view->resize(step.width, 700);
        settle();
        view->refreshNow();
        ASSERT_EQ(view->showsTable(), step.table);
        EXPECT_TRUE(inView(kept)) << "record " << kept << " left the view; the top is now " << topRow();
    }

    // With the keyboard on a record, that record stays in view.
    view->activateWindow();
    list->setFocus(Qt::TabFocusReason);
    // Picks a record a little below the top one, but not past the last row: with kept at 58 it
    // takes 59, not 61.
    const int current = std::min(kept + 3, 59);
    list->setCurrentIndex(list->model()->index(current, 0));
    ASSERT_TRUE(inView(current));
    for (const int width : {420, 1280}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        settle();
        view->refreshNow();
        EXPECT_TRUE(inView(current)) << "the keyboard's record " << current << " left the view";
    }
}

TEST_F(LogViewTest, ClearingAsksFirstAndEmptiesTheList)
{
    permissions.grant({QStringLiteral("logs.read"), QStringLiteral("logs.clear")});
    attach();
    sim.state().log = logOf(4);
    open(1280);
    ASSERT_TRUE(readDone());
    view->refreshNow();
    ASSERT_EQ(view->rowCount(), 4);

    // Cancel comes first, because the log must survive it for Confirm to have something to clear.
    for (const char* answer : {"logClearCancel", "logClearConfirm"}) {
        SCOPED_TRACE(answer);
        QTest::mouseClick(view->clearAction(), Qt::LeftButton);
        settle();
        QAbstractButton* button = dialogButton(answer);
        ASSERT_TRUE(button) << "the confirmation is shown";
        // Four records and the leading one. In the second round this also proves that Cancel left
        // the log alone.
        EXPECT_EQ(sim.state().log.size(), 5u) << "nothing is cleared before the answer";
        QTest::mouseClick(button, Qt::LeftButton);
        // The result is not checked, since after Cancel the log stays full and the wait runs its
        // whole 3000 ms, long enough for an unwanted clear to show. After Confirm it ends as soon
        // as the list is empty.
        vc.clock.advanceUntil([this] { return model.logs().isEmpty() && !model.isLoading(); }, Millis(3000));
        ASSERT_TRUE(readDone());
    }
    EXPECT_TRUE(sim.state().log.empty());
    view->refreshNow();
    EXPECT_EQ(view->rowCount(), 0);
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_EQ(view->emptyState()->titleLabel()->text(), QStringLiteral("No log records"));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("0 records"));
}

TEST_F(LogViewTest, EnterOnTheClearConfirmationKeepsTheLog)
{
    permissions.grant({QStringLiteral("logs.read"), QStringLiteral("logs.clear")});
    attach();
    sim.state().log = logOf(4);
    open(1280);
    ASSERT_TRUE(readDone());
    QTest::mouseClick(view->clearAction(), Qt::LeftButton);
    settle();
    AppDialog* dialog = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("logClearDialog") && w->isVisible())
            dialog = qobject_cast<AppDialog*>(w);
    ASSERT_TRUE(dialog);
    // The cast brings both pointers to the same base type, so the comparison is about the same
    // button object.
    EXPECT_EQ(static_cast<QAbstractButton*>(dialog->defaultButton()), dialogButton("logClearCancel"))
        << "Cancel is the default action";
    QWidget* focused = QApplication::focusWidget();
    EXPECT_NE(focused, dialogButton("logClearConfirm")) << "the focus does not start on the destructive action";
    // The key goes to the focused widget if that lies inside the dialog, as it would for a user,
    // and otherwise to the dialog itself, so the test does not depend on where the focus starts.
    QTest::keyClick(focused && dialog->isAncestorOf(focused) ? focused : dialog, Qt::Key_Return);
    settle(Millis(500));
    EXPECT_FALSE(dialogButton("logClearConfirm")) << "Enter answered the confirmation";
    EXPECT_EQ(sim.state().log.size(), 5u) << "and kept the log";
    view->refreshNow();
    EXPECT_EQ(view->rowCount(), 4);
}

TEST_F(LogViewTest, ThePanelFillsThePageBelowItsHeaderAtEveryWindowHeight)
{
    permissions.grant({QStringLiteral("logs.read")});
    attach();
    // A short list and the empty state: neither would need the height by itself.
    for (int records : {3, 0}) {
        SCOPED_TRACE(records);
        // logOf(0) would still hold the leading record, so the empty case needs a vector with
        // nothing in it.
        sim.state().log = records > 0 ? logOf(records) : std::vector<SimLogRecord>{};
        view.reset();  // a page that goes turns reading off: before the next one comes
        open(1280, 700);
        ASSERT_TRUE(view->panel());
        // Waits for the state this round is about, rows for 3 and the empty state for 0, so the
        // panel is not measured while it is still loading.
        ASSERT_TRUE(vc.clock.advanceUntil(
            [&] {
                view->refreshNow();
                return !model.isLoading() && view->showsEmptyState() == (records == 0);
            },
            Millis(5000)));
        // Maps the panel's lower edge into the page's coordinates and returns what remains below
        // it. It settles first, so the geometry read after a resize is the new one.
        auto gapBelow = [this] {
            settle();
            return view->height() - view->panel()->mapTo(view.get(), QPoint(0, view->panel()->height())).y();
        };
        const int gap = gapBelow();
        EXPECT_LE(gap, 20) << "only the page's bottom margin below the panel";
        int height = view->panel()->height();
        // The heights go up, down and up again. From 700 the steps are +300, -240 and +440, and
        // the panel must follow each exactly, so shrinking is covered as well as growing.
        for (int windowHeight : {1000, 760, 1200}) {
            const int grown = windowHeight - view->height();
            view->resize(1280, windowHeight);
            EXPECT_EQ(gapBelow(), gap) << windowHeight;
            EXPECT_EQ(view->panel()->height() - height, grown) << windowHeight;
            height = view->panel()->height();
        }
    }
}

TEST_F(LogViewTest, ScreenshotsInBothThemesAndBothLayouts)
{
    permissions.grant({QStringLiteral("logs.read"), QStringLiteral("logs.clear")});
    attach();
    sim.state().log = logOf(14);
    open(1360, 1000);
    ASSERT_TRUE(readDone());
    const QString dir = TestPaths::build("/artifacts");
    QDir().mkpath(dir);
    // The wide layout adds nothing to the file name, giving log-view-light.png beside
    // log-view-narrow-light.png. The pictures are saved for looking at; the test checks only that
    // saving succeeds.
    for (const auto& [width, layout] : {std::pair{1360, ""}, std::pair{600, "-narrow"}}) {
        view->resize(width, 1000);
        settle();
        view->refreshNow();
        for (const auto& [theme, name] :
             {std::pair{&AppTheme::lightTheme(), "light"}, std::pair{&AppTheme::darkTheme(), "dark"}}) {
            AppTheme::apply(*theme);
            settle();
            view->refreshNow();
            const QString file = QStringLiteral("log-view%1-%2.png").arg(QLatin1String(layout), QLatin1String(name));
            EXPECT_TRUE(view->grab().save(QDir(dir).filePath(file)));
        }
    }
    // The record the keyboard is on is outlined.
    AppTheme::apply(AppTheme::lightTheme());
    // The loop ended narrow and dark, so width and theme are both set back before the last
    // picture.
    view->resize(1360, 1000);
    settle();
    view->refreshNow();
    view->activateWindow();
    view->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->list(), Qt::Key_Down);
    settle();
    // Focus starts on row 0 and Down moves to row 1, so the picture shows an outline that followed
    // the keyboard.
    ASSERT_EQ(view->list()->currentIndex().row(), 1);
    EXPECT_TRUE(view->grab().save(QDir(dir).filePath(QStringLiteral("log-view-keyboard-light.png"))));
}
