#pragma once
// The keyboard focus ring of every control: while the user works with the keyboard, the
// control that has the focus is outlined in the accent colour of the theme in effect,
// whatever draws the control itself (style sheets and custom painting drop the style's
// own focus frame). A press of the mouse or a touch hides it until the next key.
//
// The ring is placed at the next turn of the event loop, once for all the focus and
// geometry changes of a turn, never from inside one: showing it lays out its ancestors at
// once, whose geometry events would place it again from inside its own show (on another
// host, deleting the ring being shown), and a focus change may come from a layout pass or
// from a widget's destruction.
#include <QObject>
#include <QPointer>

#include "view/coalesced_call.h"

class QApplication;
class QWidget;

class AppFocusRing : public QObject {
    Q_OBJECT
public:
    // One per application; installed by the application style.
    static AppFocusRing& install(QApplication& app);
    // The ring now shown, or null (for tests and the robot).
    static QWidget* shown();
    // The control the ring outlines, or null.
    static QWidget* target();
    // True when no placement waits for the next turn: shown() and target() answer for the
    // focus and the geometry of now.
    static bool settled();

    static constexpr int kOutset = 3;
    static constexpr int kWidth = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppFocusRing(QApplication& app);
    void place();
    // Controls that show their focus themselves (text fields draw an accent border).
    static bool drawsOwnFocus(const QWidget* widget);

    bool _keyboard = false;
    QPointer<QWidget> _target; // the control last placed for, shown or not
    QPointer<QWidget> _ring;   // a child of the control's parent or of an ancestor with room
    CoalescedCall _placement{this, [this] { place(); }};
};
