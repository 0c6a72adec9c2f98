// The mobile page strip when its chips do not fit: a chevron at each end says that more
// pages lie that way and scrolls to them; both hide when every chip fits. The keyboard
// reaches every chip (Tab, the arrow keys, Home and End) and the strip follows the focus;
// the wheel turns it; a selected chip is brought into view.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "support/sync_await.h"
#include "view/page_kind.h"
#include "view/widgets/main_navigation.h"

namespace {
class MainNavigationTest : public ::testing::Test {
protected:
    // The strip of every page in a window of that width, shown and laid out.
    MainNavigation& open(int width)
    {
        _window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* nav = new MainNavigation(_window.get());
        nav->setLayoutClass(ResponsiveLayout::mobile);
        nav->setDestinations(PageCatalog::all());
        layout->addWidget(nav);
        layout->addStretch(1);
        _window->resize(width, 200);
        _window->show();
        QApplication::setActiveWindow(_window.get());
        _window->activateWindow();
        EXPECT_TRUE(processEventsUntil([this] { return _window->isActiveWindow(); }, QDeadlineTimer(5000)));
        settle(*nav);
        return *nav;
    }

    // Until the strip has come to rest: no scroll runs or waits for the next frame.
    static void settle(MainNavigation& nav)
    {
        EXPECT_TRUE(processEventsUntil([&nav] { return !nav.scrolling(); }, QDeadlineTimer(10000)));
    }

    // The chip lies whole inside the strip's visible part.
    static bool whole(MainNavigation& nav, int index)
    {
        QWidget* viewport = nav.strip()->viewport();
        QWidget* chip = nav.items().at(index);
        const QRect inViewport(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
        return viewport->rect().contains(inViewport);
    }

    static void key(int key)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(key));
    }

    std::unique_ptr<QWidget> _window;
};
} // namespace

TEST_F(MainNavigationTest, ChevronsShowWhileTheChipsOverflowAndPageToEachEnd)
{
    MainNavigation& nav = open(360);
    QAbstractButton* previous = nav.previousButton();
    QAbstractButton* next = nav.nextButton();
    ASSERT_TRUE(previous && next);
    EXPECT_EQ(previous->toolTip(), "Previous pages");
    EXPECT_EQ(previous->accessibleName(), "Previous pages");
    EXPECT_EQ(next->toolTip(), "More pages");
    EXPECT_EQ(next->accessibleName(), "More pages");
    ASSERT_TRUE(previous->isVisible() && next->isVisible()) << "chips off screen without a sign";
    EXPECT_FALSE(previous->isEnabled()) << "nothing lies before the first chip";
    EXPECT_TRUE(next->isEnabled());
    const int chips = int(nav.items().size());
    EXPECT_FALSE(whole(nav, chips - 1));

    // Each press shows chips not seen before, until the last one; then "More pages" is spent.
    std::vector<bool> seen(chips, false);
    for (int i = 0; i < chips; ++i)
        seen[i] = whole(nav, i);
    int presses = 0;
    while (next->isEnabled() && presses < chips) {
        const int before = nav.strip()->horizontalScrollBar()->value();
        next->click();
        settle(nav);
        EXPECT_GT(nav.strip()->horizontalScrollBar()->value(), before);
        for (int i = 0; i < chips; ++i)
            seen[i] = seen[i] || whole(nav, i);
        ++presses;
    }
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(whole(nav, chips - 1));
    EXPECT_TRUE(previous->isEnabled());
    for (int i = 0; i < chips; ++i)
        EXPECT_TRUE(seen[i]) << "chip " << i << " was skipped";
    for (int back = 0; previous->isEnabled() && back < chips; ++back) {
        previous->click();
        settle(nav);
    }
    EXPECT_EQ(nav.strip()->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(whole(nav, 0));

    // Wide enough for every chip: no chevrons.
    _window->resize(1600, 200);
    processEventsUntil([&] { return !next->isVisible(); }, QDeadlineTimer(5000));
    EXPECT_FALSE(previous->isVisible());
    EXPECT_FALSE(next->isVisible());
}

TEST_F(MainNavigationTest, KeyboardReachesEveryChipAndTheStripFollowsTheFocus)
{
    MainNavigation& nav = open(360);
    const int chips = int(nav.items().size());
    nav.items().front()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == nav.items().front(); },
                                   QDeadlineTimer(5000)));
    // Tab goes chip by chip (the chevrons take no stop), each one brought whole into view.
    for (int i = 1; i < chips; ++i) {
        key(Qt::Key_Tab);
        settle(nav);
        ASSERT_EQ(QApplication::focusWidget(), nav.items().at(i)) << "Tab from chip " << i - 1;
        EXPECT_TRUE(whole(nav, i)) << i;
    }
    // Left and Right move between the chips; Home and End go to the ends.
    key(Qt::Key_Left);
    settle(nav);
    EXPECT_EQ(QApplication::focusWidget(), nav.items().at(chips - 2));
    key(Qt::Key_Home);
    settle(nav);
    EXPECT_EQ(QApplication::focusWidget(), nav.items().front());
    EXPECT_TRUE(whole(nav, 0));
    key(Qt::Key_Right);
    settle(nav);
    EXPECT_EQ(QApplication::focusWidget(), nav.items().at(1));
    key(Qt::Key_End);
    settle(nav);
    EXPECT_EQ(QApplication::focusWidget(), nav.items().back());
    EXPECT_TRUE(whole(nav, chips - 1));
    key(Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), nav.items().back()) << "Right at the last chip stays there";

    // The wheel turns the strip back.
    QScrollBar* bar = nav.strip()->horizontalScrollBar();
    const int before = bar->value();
    QWidget* viewport = nav.strip()->viewport();
    const QPointF at = viewport->rect().center();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_LT(bar->value(), before);
}

TEST_F(MainNavigationTest, ASelectedChipComesIntoView)
{
    MainNavigation& nav = open(360);
    const int last = int(nav.items().size()) - 1;
    ASSERT_FALSE(whole(nav, last));
    nav.setSelected(last);
    settle(nav);
    EXPECT_TRUE(whole(nav, last));
    EXPECT_TRUE(nav.items().at(last)->isChecked());
    nav.setSelected(0);
    settle(nav);
    EXPECT_TRUE(whole(nav, 0));
}
