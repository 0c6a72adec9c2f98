/*
 * Opens real dialogs, side panels and dashboard pages in shown windows and checks their geometry,
 * focus handling and results. A dialog test starts a coroutine that awaits the dialog and writes
 * the outcome into a shared DialogRun, while the test body goes on to click, resize or delete and
 * then reads that record. The coroutine runs at the call up to its first suspension, so the dialog
 * can be measured right after the task is created. Where an outcome depends on deletion or on a
 * queued dialog, the test must pump posted events before it checks. The page tests need no
 * coroutine and compare laid-out positions directly.
 */
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "support/sync_await.h"
#include "view/widgets/adaptive_panel.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/dashboard_page.h"

namespace {
// Starts showing a dialog and keeps what it completes with.
struct DialogRun {
    // Written last by the coroutines, so once it is true the other fields hold their final values.
    bool done = false;
    // Invalid both before the end and after an end without an answer; only together with done does
    // it tell the two apart.
    QVariant result;
    // Left unset it is null as well, so ownerGoneAtResume then becomes true without meaning
    // anything.
    QPointer<QWidget> owner;     // when set: whether it was gone once the wait resumed
    bool ownerGoneAtResume = false;
};

// The run outlives the test's scope: a dialog still open when its window goes ends the
// wait later.
QCoro::Task<void> run(QWidget* context, AppDialog* dialog, bool dismissible, std::shared_ptr<DialogRun> out)
{
    // The coroutine frame holds its own copy of the shared pointer, so this write has a live
    // target even when the test body has already returned.
    out->result = co_await showAppDialog(context, dialog, dismissible);
    // Read straight after resuming: QPointer turns null when the widget is destroyed, so this
    // records the order of destruction and resumption.
    out->ownerGoneAtResume = out->owner.isNull();
    out->done = true;
}

// The same wait on the side panel.
QCoro::Task<void> runPanel(QWidget* context, QWidget* content, std::shared_ptr<DialogRun> out)
{
    // The panel's outcome is not kept, so result stays invalid for these runs.
    co_await showAdaptivePanel(context, QStringLiteral("Device connection"), QIcon(), content);
    out->ownerGoneAtResume = out->owner.isNull();
    out->done = true;
}

// Sets a minimum rather than a size, so a layout cannot squeeze the widget: a height above the
// room left has to overflow and scroll.
QWidget* tallContent(int height)
{
    auto* w = new QWidget;
    w->setMinimumHeight(height);
    return w;
}

// The window is a member, so it is destroyed after the test body's locals. A wait still open then
// ends after the body's own DialogRun pointer is gone, which is why the record is shared.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected dialog sizes are computed from these 1000 by 700 pixels unless a test
        // resizes the window or brings its own.
        window.resize(1000, 700);
        window.show();
    }
    QWidget window;
};
} // namespace

TEST_F(DialogTest, ActionsCloseWithTheirResult)
{
    auto* ok = new QPushButton(QStringLiteral("Continue"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    auto* dialog = new AppDialog({.title = QStringLiteral("Required Permissions"), .icon = {}, .content = new QWidget,
                                  .actions = {cancel, ok}, .tone = AppFeedbackTone::info, .maxWidth = 560,
                                  .closeButton = false});
    // The button has no result of its own; the value given to done is what the awaiting coroutine
    // receives.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    auto run_ = std::make_shared<DialogRun>();
    DialogRun& out = *run_;
    // A QCoro task starts eagerly, so the dialog is already shown when this returns and done is
    // still false because the wait is suspended.
    auto task = run(&window, dialog, false, run_);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(dialog->width(), 560);
    ASSERT_NE(dialog->actionRow(), nullptr);
    EXPECT_NE(dialog->lowerDivider(), nullptr);
    // Actions sit at the right, the last one rightmost.
    EXPECT_GT(ok->x(), cancel->x());
    // QRect::right() is x + width - 1, hence the extra 1 beside the 16 pixel margin: in a row 560
    // wide the button's last pixel column is 543.
    EXPECT_EQ(ok->geometry().right(), dialog->actionRow()->width() - 16 - 1);
    QTest::mouseClick(ok, Qt::LeftButton);
    // Checked without pumping events, so the click itself has to resume the coroutine.
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.result, QVariant(true));
}

TEST_F(DialogTest, NoActionsMeansNoActionRowAndTheCloseButtonGivesNoResult)
{
    auto* dialog = new AppDialog({.title = QStringLiteral("Info"), .icon = {}, .content = new QWidget, .actions = {},
                                  .tone = AppFeedbackTone::warning, .maxWidth = 460, .closeButton = true});
    auto run_ = std::make_shared<DialogRun>();
    DialogRun& out = *run_;
    auto task = run(&window, dialog, false, run_);
    // Without actions the row and its divider are not created at all, rather than created and
    // hidden.
    EXPECT_EQ(dialog->actionRow(), nullptr);
    EXPECT_EQ(dialog->lowerDivider(), nullptr);
    EXPECT_EQ(dialog->width(), 460);
    ASSERT_NE(dialog->closeButton(), nullptr);
    // The dialog is shown as not dismissible, which rules out the barrier but must leave the close
    // button working.
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(out.done);
    // An invalid QVariant means closed without an answer, which callers can tell from an answer of
    // false.
    EXPECT_FALSE(out.result.isValid());
}

// The close button is a tool button: Enter and Space close the dialog from it as from any
// button, with no result, whether the dialog has actions (a default one too) or not.
TEST_F(DialogTest, EnterAndSpaceOnTheFocusedCloseButtonCloseTheDialog)
{
    // Six passes over one window. Each must close its dialog before the next opens, since a second
    // dialog would wait for the first; the ASSERT on done stops the test otherwise.
    for (const bool withActions : {false, true})
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(testing::Message() << "actions " << withActions << " key " << key);
            QList<QAbstractButton*> actions;
            QPushButton* ok = nullptr;
            if (withActions) {
                ok = new QPushButton(QStringLiteral("Continue"));
                // A default button may claim Enter for itself. Its handler answers true, so a key
                // that went to it instead of the close button shows up as a valid result.
                ok->setDefault(true);
                actions << ok;
            }
            auto* dialog = new AppDialog({.title = QStringLiteral("Operation successful"), .icon = {}, .content = new QWidget,
                                          .actions = actions, .tone = AppFeedbackTone::success, .maxWidth = 460,
                                          .closeButton = true});
            if (ok)
                QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
            auto run_ = std::make_shared<DialogRun>();
            auto task = run(&window, dialog, false, run_);
            QToolButton* close = dialog->closeButton();
            ASSERT_NE(close, nullptr);
            // Keyboard focus exists only in the active window, so activation has to be reached
            // before focus can be set and checked.
            QApplication::setActiveWindow(&window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            close->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), close);
            // Sends both press and release, so it serves a key that acts on either of them.
            QTest::keyClick(close, key);
            ASSERT_TRUE(run_->done);
            EXPECT_FALSE(run_->result.isValid()) << "the close button answered, not the default action";
        }
}

TEST_F(DialogTest, TallContentScrollsBelowAHeaderThatStaysVisible)
{
    auto* dialog = new AppDialog({.title = QStringLiteral("Release notes"), .icon = {}, .content = tallContent(3000),
                                  .actions = {new QPushButton(QStringLiteral("OK"))}});
    auto run_ = std::make_shared<DialogRun>();
    DialogRun& out = *run_;
    auto task = run(&window, dialog, true, run_);
    // The 3000 pixel content meets the height limit: the window's 700 less 64 for the insets gives
    // 636.
    EXPECT_EQ(dialog->height(), 700 - 64);
    // A positive maximum means that the content is taller than the viewport, so the excess is
    // scrolled and not cut off.
    EXPECT_GT(dialog->contentArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(dialog->titleLabel()->isVisible());
    EXPECT_GE(dialog->titleLabel()->mapTo(dialog, QPoint(0, 0)).y(), 0);
    EXPECT_LT(dialog->contentArea()->geometry().top(), dialog->height());
}

TEST_F(DialogTest, BarrierTapDismissesOnlyWhenAllowed)
{
    for (bool dismissible : {false, true}) {
        auto* dialog = new AppDialog({.title = QStringLiteral("Title"), .icon = {}, .content = new QWidget});
        auto run_ = std::make_shared<DialogRun>();
    DialogRun& out = *run_;
        auto task = run(&window, dialog, dismissible, run_);
        // The dialog was built without a parent; showing it puts it inside the modal layer, so
        // this lookup has to follow run.
        auto* layer = qobject_cast<AppModalLayer*>(dialog->parentWidget());
        ASSERT_NE(layer, nullptr);
        // A point near the layer's corner, away from the small dialog, so the click lands on the
        // barrier.
        QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(out.done, dismissible);
        if (!dismissible) {
            // The refused tap left the dialog open. Ending it here proves that it can still
            // deliver a result and frees the window for the next pass.
            dialog->done(QStringLiteral("closed"));
            EXPECT_EQ(out.result, QVariant(QStringLiteral("closed")));
        }
        // Deferred deletions are not carried out by ordinary event processing at this level, so
        // they are sent by type to clear the closed dialog away before the next pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(DialogTest, MobileWindowsGetTheNarrowInsets)
{
    // Resized before the dialog opens, so the narrow insets apply from the start: 400 - 28 gives
    // 372 wide and 700 - 36 gives 664 high.
    window.resize(400, 700);
    auto* dialog = new AppDialog({.title = QStringLiteral("Narrow"), .icon = {}, .content = tallContent(2000)});
    auto run_ = std::make_shared<DialogRun>();
    DialogRun& out = *run_;
    auto task = run(&window, dialog, true, run_);
    EXPECT_EQ(dialog->width(), 400 - 28);
    EXPECT_EQ(dialog->height(), 700 - 36);
    dialog->done();
}

TEST_F(DialogTest, ClosingTheWindowEndsTheWait)
{
    // A separate window on the heap, because the fixture's own member window cannot be deleted by
    // the test.
    auto* owner = new QWidget;
    owner->resize(600, 400);
    owner->show();
    auto* dialog = new AppDialog({.title = QStringLiteral("Bye"), .icon = {}, .content = new QWidget});
    auto run_ = std::make_shared<DialogRun>();
    DialogRun& out = *run_;
    auto task = run(owner, dialog, true, run_);
    delete owner;
    // The wait ends through a posted event and not inside the destructor, so it needs this
    // delivery to finish.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(out.done);
    EXPECT_FALSE(out.result.isValid());
}

// A coroutine that awaits a dialog or panel of a window that is being destroyed resumes
// only once the window is gone, so its guards tell it not to touch the window's objects.
TEST_F(DialogTest, AWaitEndedByTheWindowsDestructionResumesAfterIt)
{
    for (const bool panel : {false, true}) {
        SCOPED_TRACE(panel ? "panel" : "dialog");
        auto* owner = new QWidget;
        owner->resize(600, 400);
        owner->show();
        auto run_ = std::make_shared<DialogRun>();
        // Set before the wait starts, so that the coroutine finds it whenever it resumes.
        run_->owner = owner;
        QCoro::Task<void> task = panel ? runPanel(owner, new QWidget, run_)
                                       : run(owner, new AppDialog({.title = QStringLiteral("Bye"), .icon = {}, .content = new QWidget}), true, run_);
        // Destroys the window with the wait still open. The three checks that follow fix the
        // order: not resumed yet, resumed by the posted event, and the window already gone by
        // then.
        delete owner;
        EXPECT_FALSE(run_->done) << "not resumed inside the window's destructor";
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(run_->done);
        EXPECT_TRUE(run_->ownerGoneAtResume);
    }
}

// Two dialogs asked for at once over one window (the sign-in's "Login successful" and the
// firmware prompt): one shows at a time, the later once the earlier has closed; a dialog
// asked for from inside a shown one goes above it; a context that goes while its dialog
// waits ends that wait without a result.
TEST_F(DialogTest, OneDialogAtATimeTheLaterShowsOnceTheEarlierHasClosed)
{
    // Counts visible layers rather than dialogs, so a leftover barrier without a usable dialog
    // would be noticed too.
    const auto shownDialogs = [this] {
        int shown = 0;
        for (const auto* layer : window.findChildren<AppModalLayer*>(QStringLiteral("appDialogLayer")))
            shown += layer->isVisible() ? 1 : 0;
        return shown;
    };
    // Pumps events for up to five seconds until the condition holds, sending deferred deletions on
    // each check because the event loop does not run them here by itself.
    const auto settled = [](const std::function<bool()>& done) {
        return processEventsUntil([&done] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        }, QDeadlineTimer(5000));
    };
    auto* first = new AppDialog({.title = QStringLiteral("Operation successful"), .icon = {}, .content = new QWidget});
    auto* second = new AppDialog({.title = QStringLiteral("New BMS Firmware Available"), .icon = {}, .content = new QWidget});
    auto* third = new AppDialog({.title = QStringLiteral("Third"), .icon = {}, .content = new QWidget});
    auto firstRun = std::make_shared<DialogRun>();
    auto secondRun = std::make_shared<DialogRun>();
    auto thirdRun = std::make_shared<DialogRun>();
    // The order of these three calls is the order of the queue: the first shows at once, the
    // others suspend unseen.
    auto a = run(&window, first, false, firstRun);
    auto b = run(&window, second, false, secondRun);
    auto c = run(&window, third, false, thirdRun);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_FALSE(third->isVisible());
    EXPECT_EQ(shownDialogs(), 1);

    first->done(true);
    ASSERT_TRUE(settled([&] { return second->isVisible(); })) << "the later never showed";
    EXPECT_TRUE(firstRun->done);
    EXPECT_EQ(firstRun->result, QVariant(true));
    EXPECT_FALSE(secondRun->done);
    EXPECT_FALSE(third->isVisible()) << "in the order they were asked for";
    EXPECT_EQ(shownDialogs(), 1);

    // An answer of false must arrive as a valid QVariant(false), not as the empty result of a
    // plain close.
    second->done(false);
    ASSERT_TRUE(settled([&] { return third->isVisible(); }));
    EXPECT_EQ(secondRun->result, QVariant(false));
    EXPECT_EQ(shownDialogs(), 1);
    third->done();
    // Waits for the layer to go as well as for the result, since the two need not happen in the
    // same step.
    ASSERT_TRUE(settled([&] { return thirdRun->done && shownDialogs() == 0; }));
}

TEST_F(DialogTest, ADialogAskedForFromInsideAShownOneGoesAboveIt)
{
    auto* inner = new QWidget;
    auto* outer = new AppDialog({.title = QStringLiteral("Edit template"), .icon = {}, .content = inner});
    auto outerRun = std::make_shared<DialogRun>();
    auto a = run(&window, outer, false, outerRun);
    auto* confirm = new AppDialog({.title = QStringLiteral("Discard changes"), .icon = {}, .content = new QWidget});
    auto confirmRun = std::make_shared<DialogRun>();
    // The context is the outer dialog's content and not the window; that nesting lets this dialog
    // skip the queue and open above.
    auto b = run(inner, confirm, false, confirmRun);
    EXPECT_TRUE(outer->isVisible());
    EXPECT_TRUE(confirm->isVisible()) << "the dialog of a dialog waited for it: neither could close";
    confirm->done(true);
    EXPECT_TRUE(confirmRun->done);
    outer->done();
    EXPECT_TRUE(outerRun->done);
}

TEST_F(DialogTest, AContextThatGoesWhileItsDialogWaitsEndsTheWait)
{
    auto* first = new AppDialog({.title = QStringLiteral("First"), .icon = {}, .content = new QWidget});
    auto firstRun = std::make_shared<DialogRun>();
    auto a = run(&window, first, false, firstRun);
    // A child of the same window, so its dialog queues behind the first, yet it can be destroyed
    // while the window lives on.
    auto* page = new QWidget(&window);
    // Held in a QPointer because the test expects the never shown dialog to be deleted, which a
    // plain pointer could not reveal.
    QPointer<AppDialog> waiting = new AppDialog({.title = QStringLiteral("Waiting"), .icon = {}, .content = new QWidget});
    auto waitingRun = std::make_shared<DialogRun>();
    auto b = run(page, waiting, false, waitingRun);
    EXPECT_FALSE(waiting->isVisible());
    // The context goes before the dialog gets its turn; closing the first one afterwards must not
    // bring the waiting one up.
    delete page;
    first->done();
    ASSERT_TRUE(processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return waitingRun->done;
    }, QDeadlineTimer(5000)));
    EXPECT_FALSE(waitingRun->result.isValid());
    EXPECT_TRUE(waiting.isNull()) << "the waiting dialog was left behind";
}

TEST(DashboardPageFrame, HeaderOnlyWithoutChildrenAndSpacingBetweenChildren)
{
    DashboardPage empty({.title = QStringLiteral("Monitor"), .icon = {}, .children = {}, .scrollable = true});
    empty.resize(1300, 800);
    empty.show();
    QApplication::processEvents();
    EXPECT_EQ(empty.pageChildren().size(), 0);
    EXPECT_EQ(empty.column()->layout()->count(), 2); // header and the closing stretch
    EXPECT_EQ(empty.header()->titleLabel()->text(), QStringLiteral("Monitor"));

    auto* a = new QWidget;
    a->setFixedHeight(50);
    auto* b = new QWidget;
    b->setFixedHeight(50);
    DashboardPage page({.title = QStringLiteral("Config"), .icon = {}, .children = {a, b}, .scrollable = false,
                        .maxWidth = 1440, .spacing = 12});
    page.resize(1600, 800);
    page.show();
    QApplication::processEvents();
    // QRect::bottom() is y + height - 1, so 1 is added to reach the first free pixel row and then
    // the spacing of 12. The second child, below one 50 high, starts 62 under its top.
    EXPECT_EQ(a->y(), page.header()->geometry().bottom() + 1 + 12);
    EXPECT_EQ(b->y(), a->geometry().bottom() + 1 + 12);
    // At most 1440 wide and centred.
    EXPECT_EQ(page.column()->width(), 1440);
    // The 160 pixels beyond the maximum width are split evenly, which puts the column at x 80.
    EXPECT_EQ(page.column()->x(), (1600 - 1440) / 2);
}

TEST(DashboardPageFrame, HeaderActionIsRebuiltForTheLayoutClass)
{
    QWidget window;
    // Logs the mobile flag of each build, so the test can tell a rebuild from a reused button.
    std::vector<bool> calls;
    auto* page = new DashboardPage({.title = QStringLiteral("Log"), .icon = {}, .children = {},
                                    .headerAction = [&calls](QWidget*, bool mobile) {
                                        calls.push_back(mobile);
                                        return new QPushButton(mobile ? QStringLiteral("M") : QStringLiteral("Refresh"));
                                    }},
                                   &window);
    // No layout ties the page to the window, so both are resized by hand, here and again for the
    // narrow width.
    window.resize(1000, 600);
    page->resize(1000, 600);
    window.show();
    QApplication::processEvents();
    window.resize(600, 600);
    page->resize(600, 600);
    QApplication::processEvents();
    // Only a lower bound: the frame may build the action more often, but the last build must be
    // the mobile one.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_TRUE(calls.back());
    // Fetched after the resize, since a rebuild replaces the earlier button and a pointer to that
    // one would be stale.
    auto* trailing = qobject_cast<QPushButton*>(page->header()->trailing());
    ASSERT_NE(trailing, nullptr);
    EXPECT_EQ(trailing->text(), QStringLiteral("M"));
}
