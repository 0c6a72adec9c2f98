#pragma once
// The keyboard focus ring of every control: while the user works with the keyboard, the
// control that has the focus is outlined in the accent colour of the theme in effect,
// whatever draws the control itself (style sheets and custom painting drop the style's
// own focus frame). A press of the mouse or a touch hides it until the next key.
#include <QObject>
#include <QPointer>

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

    static constexpr int kOutset = 3;
    static constexpr int kWidth = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppFocusRing(QApplication& app);
    void follow(QWidget* focus);
    void place();
    // Controls that show their focus themselves (text fields draw an accent border).
    static bool drawsOwnFocus(const QWidget* widget);

    bool _keyboard = false;
    QPointer<QWidget> _target;
    QPointer<QWidget> _host; // where the ring is drawn: the control's parent or an ancestor with room
    QPointer<QWidget> _ring;
};
