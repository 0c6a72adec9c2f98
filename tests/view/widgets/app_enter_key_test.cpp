// Enter and Return on a focused button, through the application's real filter and Qt's own
// key delivery: outside a dialog and in one, push, tool and the program's own buttons are
// pressed once; check boxes, radio buttons, a disabled button and a chord with Ctrl are
// left alone.
#include <initializer_list>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/sync_await.h"
#include "view/widgets/app_enter_key.h"

namespace {
// A button of the program's own kind (the header's connection button, a chip).
class Chip final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // QAbstractButton leaves paintEvent pure virtual, so the class needs this to be instantiated;
    // the tests look at state, not at pixels.
    void paintEvent(QPaintEvent*) override {}
};

// Fills a window that has no layout yet with one control of each kind and counts the clicks of two
// of them. The click handlers capture this, so a Row must stay in place for as long as its buttons
// can be clicked. The window owns the widgets.
struct Row {
    explicit Row(QWidget& window)
    {
        auto* column = new QVBoxLayout(&window);
        push = new QPushButton(QStringLiteral("Confirm"), &window);
        tool = new QToolButton(&window);
        tool->setText(QStringLiteral("Connected"));
        tool->setFocusPolicy(Qt::StrongFocus);
        chip = new Chip(&window);
        chip->setFocusPolicy(Qt::StrongFocus);
        // The chip has no click counter; its checked state records the press instead. A second
        // press would switch it back off, so finding it checked after one key also rules out a
        // double press.
        chip->setCheckable(true);
        check = new QCheckBox(QStringLiteral("Diagnostics"), &window);
        radio = new QRadioButton(QStringLiteral("Dark"), &window);
        for (QWidget* w : std::initializer_list<QWidget*>{push, tool, chip, check, radio})
            column->addWidget(w);
        QObject::connect(push, &QPushButton::clicked, [this] { ++pushes; });
        QObject::connect(tool, &QToolButton::clicked, [this] { ++tools; });
    }
    QPushButton* push = nullptr;
    QToolButton* tool = nullptr;
    Chip* chip = nullptr;
    QCheckBox* check = nullptr;
    QRadioButton* radio = nullptr;
    int pushes = 0;
    int tools = 0;
};

// A widget has the focus only while its window is active, and activation arrives through the event
// loop, hence the wait of up to 5 seconds. Returns false if the focus has not come by then.
bool focus(QWidget* w)
{
    w->window()->show();
    w->window()->activateWindow();
    w->setFocus(Qt::TabFocusReason);
    return processEventsUntil([w] { return w->hasFocus(); }, QDeadlineTimer(5000));
}

// Sends a key press and its release through QApplication, where application-wide event filters see
// them. Without a target the keys go to the focused widget, looked up once so that both events
// reach the same one. The ASSERT inside ends only this helper; the calling test carries on with
// the failure recorded.
void press(int key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false, QWidget* target = nullptr)
{
    if (!target)
        target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent down(QEvent::KeyPress, key, modifiers, QString(), repeat);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, QString(), repeat);
    QApplication::sendEvent(target, &up);
}
} // namespace

TEST(AppEnterKey, EnterAndReturnPressTheFocusedButtonOnceInAWindowAndInADialog)
{
    AppEnterKey::install(*qApp);
    QWidget window;
    QDialog dialog;
    // The dialog is a case of its own because QDialog handles Enter itself, by clicking its
    // default button.
    for (QWidget* holder : {&window, static_cast<QWidget*>(&dialog)}) {
        SCOPED_TRACE(holder == &window ? "window" : "dialog");
        Row row(*holder);
        ASSERT_TRUE(focus(row.push));
        press(Qt::Key_Return);
        // The keypad's Enter carries KeypadModifier, which must not count as a chord the way Ctrl
        // does.
        press(Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(row.pushes, 2);
        press(Qt::Key_Return, Qt::NoModifier, true);  // held: no second press
        EXPECT_EQ(row.pushes, 2);
        ASSERT_TRUE(focus(row.tool));
        press(Qt::Key_Return);
        EXPECT_EQ(row.tools, 1);
        // In a dialog, Return on another control would normally click the push button; the count
        // staying at 2 shows that the key pressed the tool button and nothing else.
        EXPECT_EQ(row.pushes, 2);
        press(Qt::Key_Space);  // Space presses it as before
        EXPECT_EQ(row.tools, 2);
        ASSERT_TRUE(focus(row.chip));
        press(Qt::Key_Return);
        EXPECT_TRUE(row.chip->isChecked()) << "the program's own button was not pressed";
        holder->hide();
    }
}

TEST(AppEnterKey, CheckBoxesRadioButtonsADisabledButtonAndAChordAreLeftAlone)
{
    AppEnterKey::install(*qApp);
    QWidget window;
    Row row(window);
    ASSERT_TRUE(focus(row.push));
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(row.pushes, 0);
    // Both start unchecked, so a press by Return would show as checked.
    for (QAbstractButton* toggle : std::initializer_list<QAbstractButton*>{row.check, row.radio}) {
        ASSERT_TRUE(focus(toggle));
        press(Qt::Key_Return);
        EXPECT_FALSE(toggle->isChecked()) << toggle->text().toStdString();
    }
    ASSERT_TRUE(focus(row.tool));
    row.tool->setEnabled(false);
    // Disabling a focused widget makes it give up the focus, so the key is aimed at the tool
    // button explicitly; by default it would go to whichever widget has the focus now.
    press(Qt::Key_Return, Qt::NoModifier, false, row.tool);
    EXPECT_EQ(row.tools, 0);
}
