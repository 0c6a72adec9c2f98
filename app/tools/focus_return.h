#pragma once
// Gives the keyboard focus back to the control that had it when a file dialog opened.
// Closing a dialog that holds the focus hands it to the next control in the window's
// chain, which wraps round to the first one (the navigation); the user's place is lost.
#include <QApplication>
#include <QPointer>
#include <QWidget>

class FocusReturn {
public:
    FocusReturn() : _opener(QApplication::focusWidget()) {}
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;
    // Call once the dialog has closed.
    void restore()
    {
        if (_opener && _opener->isVisible() && _opener->isEnabled())
            _opener->setFocus(Qt::OtherFocusReason);
    }

private:
    QPointer<QWidget> _opener;
};
