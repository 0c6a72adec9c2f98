// The keyboard focus ring on a small window of real widgets and the real event loop: it
// follows the focus while the keyboard is used, leaves a parent too tight to show it for
// one with room but stays inside a scroll area's content, hides on a mouse press, and keeps
// up with containers that are laid out anew, rebuilt or deleted around the focused control.
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "support/sync_await.h"
#include "view/widgets/app_focus_ring.h"

namespace {
QRect rectInWindow(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// A row of buttons without margins: too tight for a ring around any of them.
QWidget* tightButtonRow(const QStringList& names, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const QString& name : names) {
        auto* button = new QPushButton(name, row);
        button->setObjectName(name);
        layout->addWidget(button);
    }
    return row;
}

// The window, top to bottom: "before"; a panel with room around a tight row ("first",
// "second"); a list of cards ("card-<n>", each made later in the tab order than the rest)
// above a tight pager ("next"); a text field; a scroll area whose content starts with a
// tight row ("scrolled").
class FocusRingWindow {
public:
    FocusRingWindow()
    {
        AppFocusRing::install(*qApp);
        window.resize(420, 560);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);
        auto* before = new QPushButton(QStringLiteral("before"), &window);
        before->setObjectName(QStringLiteral("before"));
        column->addWidget(before);

        panel = new QWidget(&window);
        panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(10, 10, 10, 10);
        panelLayout->addWidget(tightButtonRow({QStringLiteral("first"), QStringLiteral("second")}, panel));
        column->addWidget(panel);

        cards = new QWidget(&window);
        cardsLayout = new QVBoxLayout(cards);
        cardsLayout->setContentsMargins(0, 0, 0, 0);
        cardsLayout->setSpacing(6);
        cardsLayout->addWidget(tightButtonRow({QStringLiteral("next")}, cards), 0, Qt::AlignHCenter);
        column->addWidget(cards);
        rebuildCards(2);

        auto* field = new QLineEdit(&window);
        field->setObjectName(QStringLiteral("field"));
        column->addWidget(field);

        scroll = new QScrollArea(&window);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(90);
        auto* content = new QWidget;
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->addWidget(tightButtonRow({QStringLiteral("scrolled")}, content));
        contentLayout->addStretch(1);
        scroll->setWidget(content);
        column->addWidget(scroll);
        column->addStretch(1);

        window.show();
        QApplication::setActiveWindow(&window);
        window.activateWindow();
    }

    bool activates() const
    {
        return processEventsUntil([this] { return window.isActiveWindow(); }, QDeadlineTimer(10000));
    }
    QPushButton* button(const QString& name) const { return window.findChild<QPushButton*>(name); }

    // As a list view rebuilds: the old cards hidden (one may hold the focus) and deleted
    // later, the new ones added and shown one by one.
    void rebuildCards(int count)
    {
        while (cardsLayout->count() > 1) {
            QLayoutItem* item = cardsLayout->takeAt(0);
            item->widget()->hide();
            item->widget()->deleteLater();
            delete item;
        }
        for (int i = 0; i < count; ++i) {
            QWidget* card = tightButtonRow({QStringLiteral("card-%1").arg(++_cardsMade)}, cards);
            cardsLayout->insertWidget(i, card);
            card->show();
        }
    }

    // Waits until the ring has caught up with the focus and the geometry of now.
    static bool ringSettles() { return processEventsUntil(&AppFocusRing::settled, QDeadlineTimer(10000)); }

    int ringsShown() const
    {
        int shown = 0;
        for (QWidget* ring : window.findChildren<QWidget*>(QStringLiteral("appFocusRing")))
            shown += ring->isVisible() ? 1 : 0;
        return shown;
    }

    // The ring outlines the focused control, clipped at most by a scroll area's content;
    // or nothing when no control has the focus or the control shows its focus itself.
    void expectRingOnTheFocus() const
    {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || qobject_cast<QLineEdit*>(focus)) {
            EXPECT_EQ(AppFocusRing::shown(), nullptr);
            EXPECT_EQ(ringsShown(), 0);
            return;
        }
        SCOPED_TRACE(focus->objectName().toStdString());
        EXPECT_EQ(AppFocusRing::target(), focus);
        QWidget* ring = AppFocusRing::shown();
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ringsShown(), 1);
        const QRect control = rectInWindow(focus);
        if (scroll->widget()->isAncestorOf(focus)) {
            EXPECT_TRUE(scroll->widget()->isAncestorOf(ring)) << "the ring would not scroll with its control";
            EXPECT_TRUE(rectInWindow(ring).contains(control));
        } else {
            const int o = AppFocusRing::kOutset;
            EXPECT_TRUE(rectInWindow(ring).contains(control.adjusted(-o, -o, o, o)))
                << "cut off by a tight parent";
        }
    }

    // A press of the mouse on the control: it takes the focus, the ring goes until the next key.
    void click(const QString& name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Tab, to the window when nothing has the focus.
    void tab() { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab); }

    QWidget window;
    QWidget* panel = nullptr;
    QVBoxLayout* panelLayout = nullptr;
    QWidget* cards = nullptr;
    QVBoxLayout* cardsLayout = nullptr;
    QScrollArea* scroll = nullptr;

private:
    int _cardsMade = 0;
};

struct RingStep {
    const char* what;
    std::function<void(FocusRingWindow&)> act;
    const char* focus;
    bool ring;
};
} // namespace

TEST(AppFocusRing, FollowsTheKeyboardFocusAndHidesOnAMousePress)
{
    FocusRingWindow w;
    ASSERT_TRUE(w.activates());
    const RingStep steps[] = {
        {"a click: no keyboard in use", [](auto& w) { w.click(QStringLiteral("before")); }, "before", false},
        {"the first key", [](auto& w) { w.tab(); }, "first", true},
        {"Tab along a tight row", [](auto& w) { w.tab(); }, "second", true},
        {"Tab onto the pager", [](auto& w) { w.tab(); }, "next", true},
        {"the focus set by the program", [](auto& w) { w.button(QStringLiteral("card-2"))->setFocus(Qt::OtherFocusReason); },
         "card-2", true},
        {"Tab onto the text field, which shows its own focus", [](auto& w) { w.tab(); }, "field", false},
        {"Tab into the scrolled content", [](auto& w) { w.tab(); }, "scrolled", true},
        {"a mouse press", [](auto& w) { w.click(QStringLiteral("second")); }, "second", false},
        {"the next key", [](auto& w) { w.tab(); }, "next", true},
    };
    for (const RingStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(w);
        ASSERT_TRUE(FocusRingWindow::ringSettles());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(step.focus));
        if (step.ring)
            w.expectRingOnTheFocus();
        else
            EXPECT_EQ(AppFocusRing::shown(), nullptr);
    }
}

// Each change comes while the keyboard is in use and the ring outlines the control named;
// afterwards it outlines whatever has the focus then, is the only ring shown, and follows
// the next Tab.
TEST(AppFocusRing, KeepsUpWithContainersLaidOutAnewRebuiltOrDeletedAroundTheFocus)
{
    const struct {
        const char* what;
        const char* from;
        std::function<void(FocusRingWindow&)> change;
    } cases[] = {
        // The ring goes to the panel, which has room; showing it there lays the panel out
        // and its row moves to the edge: now only the window has room.
        {"the panel's margins taken away as Tab reaches its row", "before",
         [](auto& w) {
             w.panelLayout->setContentsMargins(0, 0, 0, 0);
             w.tab();
         }},
        {"the panel's margins given as Tab reaches its row", "before",
         [](auto& w) {
             w.panelLayout->setContentsMargins(0, 0, 0, 0);
             ASSERT_TRUE(FocusRingWindow::ringSettles());
             w.button(QStringLiteral("before"))->setFocus(Qt::TabFocusReason);
             ASSERT_TRUE(FocusRingWindow::ringSettles());
             w.panelLayout->setContentsMargins(10, 10, 10, 10);
             w.tab();
         }},
        {"the cards rebuilt below the focused pager", "next",
         [](auto& w) {
             for (int count : {5, 1, 4, 0, 3})
                 w.rebuildCards(count);
         }},
        {"the focused card rebuilt", "card-1", [](auto& w) { w.rebuildCards(3); }},
        {"the focused card rebuilt in the turn of the first key", "card-2",
         [](auto& w) {
             w.click(QStringLiteral("card-2"));
             ASSERT_TRUE(FocusRingWindow::ringSettles());
             QTest::keyClick(w.button(QStringLiteral("card-2")), Qt::Key_Escape);
             w.rebuildCards(2);
         }},
        {"the list with the focused card deleted", "card-1", [](auto& w) { delete w.cards; }},
        {"the panel that holds the ring deleted", "second", [](auto& w) { delete w.panel; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FocusRingWindow w;
        ASSERT_TRUE(w.activates());
        w.click(QStringLiteral("before"));
        w.tab();
        w.button(QLatin1String(c.from))->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(FocusRingWindow::ringSettles());
        ASSERT_EQ(AppFocusRing::target(), w.button(QLatin1String(c.from)));

        c.change(w);
        ASSERT_TRUE(FocusRingWindow::ringSettles());
        w.expectRingOnTheFocus();
        // And the next key takes it on.
        w.tab();
        ASSERT_TRUE(FocusRingWindow::ringSettles());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        w.expectRingOnTheFocus();
    }
}
