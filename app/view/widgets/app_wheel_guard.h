#pragma once
// The mouse wheel over a value control (a combo box, a spin box, a slider) that the user has
// not focused scrolls the page around it instead of changing the value: a turn of the wheel
// meant to scroll a page must never change a setting. Once focused, by a click or by the
// keyboard, the control takes the wheel as Qt's own does. Such controls take the focus by a
// click or Tab only (StrongFocus), so the wheel does not focus them either. Controls outside
// any scroll area keep Qt's behaviour.
#include <QObject>

class QApplication;
class QWidget;

class AppWheelGuard : public QObject {
    Q_OBJECT
public:
    // One per application; installed by the application style.
    static AppWheelGuard& install(QApplication& app);
    // The value control a wheel over this widget would change (the widget or the control
    // whose text field it is), or null.
    static QWidget* valueControl(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppWheelGuard(QApplication& app);
};
