#pragma once
// Enter and Return press the focused button, as Space does, wherever it sits: Qt's own
// buttons take Enter only inside a QDialog (a push button's auto-default), and tool buttons
// and the program's own buttons (the header's connection button, chips, device cards)
// never. A focused check box or radio button is left alone (Enter does not toggle it), and
// so is a key held with Ctrl, Alt or Meta.
#include <QObject>

class QApplication;

class AppEnterKey : public QObject {
    Q_OBJECT
public:
    // One per application; installed by the application style.
    static AppEnterKey& install(QApplication& app);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppEnterKey(QApplication& app);
};
