// The wheel over a combo box, a spin box and a slider in a scrolling page, through the
// application's real filter and Qt's own event delivery: unfocused, the page scrolls and
// the value stays; focused, the control takes the wheel as Qt's does.
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "support/sync_await.h"
#include "view/widgets/app_wheel_guard.h"

namespace {
// One kind of control under test. make returns a new widget without a parent, which the page's
// layout then takes over; value casts back to the type that make created, so the two must agree.
struct ValueControl {
    const char* name;
    std::function<QWidget*()> make;
    std::function<int(QWidget*)> value;
};

// Each control starts away from both ends of its range (index 1, or 50 of 0 to 100), so a notch in
// either direction can change it. At an end, a refused wheel and an accepted one could look the
// same.
const ValueControl kControls[] = {
    {"combo box",
     [] {
         auto* combo = new QComboBox;
         for (const char* item : {"empty", "200 us", "400 us", "800 us"})
             combo->addItem(QString::fromLatin1(item));
         combo->setCurrentIndex(1);
         return combo;
     },
     [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
    {"editable combo box",
     [] {
         auto* combo = new QComboBox;
         // An editable combo box contains a QLineEdit, which gives the first test a second place
         // to turn the wheel over.
         combo->setEditable(true);
         combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
         combo->setCurrentIndex(1);
         return combo;
     },
     [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
    {"spin box",
     [] {
         auto* spin = new QSpinBox;
         spin->setRange(0, 100);
         spin->setValue(50);
         return spin;
     },
     [](QWidget* w) { return static_cast<QSpinBox*>(w)->value(); }},
    {"slider",
     [] {
         auto* slider = new QSlider(Qt::Horizontal);
         slider->setRange(0, 100);
         slider->setValue(50);
         return slider;
     },
     [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
};

// A page taller than its window: a button to hold the focus, the control, then room below.
struct ScrollingPage {
    // Takes over the control, shows the page and waits until it is active and can scroll. The
    // result of the wait is not reported, so the tests check the focus or the scroll range they
    // depend on themselves.
    explicit ScrollingPage(QWidget* control)
    {
        AppWheelGuard::install(*qApp);
        window.resize(300, 200);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea(&window);
        // The content follows the width of the viewport but is not squeezed below its minimum
        // height; the 1200 pixels of spacing in a window 200 high therefore guarantee a scroll
        // range.
        scroll->setWidgetResizable(true);
        column->addWidget(scroll);
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        // Keeps the focus away from the control under test.
        other = new QSpinBox(content);
        rows->addWidget(other);
        rows->addWidget(control);
        rows->addSpacing(1200);
        scroll->setWidget(content);
        window.show();
        window.activateWindow();
        processEventsUntil([this] { return window.isActiveWindow() && scroll->verticalScrollBar()->maximum() > 0; },
                           QDeadlineTimer(5000));
    }
    // One notch down, over the middle of the widget.
    static void wheelOver(QWidget* target)
    {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // An angle delta of 120 is one notch of a common wheel, and the negative sign turns it
        // towards the user, so a page that takes it scrolls down and its bar's value grows.
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // QApplication offers a wheel event that the target ignores to its parents in turn, which
        // is how it can reach the scroll area.
        QApplication::sendEvent(target, &wheel);
    }
    QWidget window;
    QScrollArea* scroll = nullptr;
    QSpinBox* other = nullptr;
};
} // namespace

TEST(AppWheelGuard, TheWheelOverAnUnfocusedValueControlScrollsThePageAndChangesNothing)
{
    for (const ValueControl& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.make();
        ScrollingPage page(control);
        // Qt gives combo boxes and spin boxes WheelFocus, with which turning the wheel over them
        // is enough to take the focus. No wheel has been sent yet, so the policy must already have
        // been changed by the time the page is shown.
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << "the wheel would give it the focus";
        page.other->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(processEventsUntil([&] { return page.other->hasFocus(); }, QDeadlineTimer(5000)));
        const int before = c.value(control);
        QScrollBar* bar = page.scroll->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        ASSERT_EQ(bar->value(), 0);

        // Over the control, and over the text field of one that has one.
        QList<QWidget*> targets{control};
        // Found in the editable combo box and the spin box, where the pointer is usually over the
        // inner field and the event starts there; the other two have only themselves as target.
        if (auto* field = control->findChild<QLineEdit*>())
            targets << field;
        for (QWidget* target : targets) {
            // Back to the top for each target, so a bar above 0 is the work of this wheel and not
            // of the one before.
            bar->setValue(0);
            ScrollingPage::wheelOver(target);
            EXPECT_EQ(c.value(control), before) << "a scroll of the page changed the value";
            EXPECT_GT(bar->value(), 0) << "the page did not scroll";
            EXPECT_FALSE(control->hasFocus());
        }
    }
}

TEST(AppWheelGuard, AFocusedValueControlTakesTheWheelAsQtDoes)
{
    for (const ValueControl& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.make();
        ScrollingPage page(control);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processEventsUntil([&] { return control->hasFocus(); }, QDeadlineTimer(5000)));
        const int before = c.value(control);

        ScrollingPage::wheelOver(control);
        EXPECT_NE(c.value(control), before) << "a focused control refused the wheel";
        // The control used up the event, so it did not go on to the scroll area.
        EXPECT_EQ(page.scroll->verticalScrollBar()->value(), 0) << "the page scrolled as well";
    }
}

// The guard is installed but the spin box is a window of its own with no page to scroll. The focus
// is neither set nor waited for, and a notch up must still step the value by one, from 50 to 51.
TEST(AppWheelGuard, OutsideAScrollAreaAControlKeepsQtsBehaviour)
{
    AppWheelGuard::install(*qApp);
    QSpinBox spin;
    spin.setRange(0, 100);
    spin.setValue(50);
    spin.show();
    const QPointF at(spin.width() / 2.0, spin.height() / 2.0);
    QWheelEvent wheel(at, spin.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&spin, &wheel);
    EXPECT_EQ(spin.value(), 51);
}
