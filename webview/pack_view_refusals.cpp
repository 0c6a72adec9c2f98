#include "pack_view_refusals.h"

#include <QChildEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QVariant>
#include <QLoggingCategory>
#include <QWidget>

#include "engine_clipboard_permit.h"

Q_DECLARE_LOGGING_CATEGORY(lcPackPage)

namespace {
const char* const kRefused = "quorvanePackRefused";

void permit(unsigned what)
{
    if (quorvaneEngineClipboardPermit)
        quorvaneEngineClipboardPermit(what);
}

bool onlyModifier(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return true;
    default:
        return false;
    }
}

// The user's own presses in the engine's view: the keys of copy, cut and paste (with their
// older spellings, Ctrl+Insert, Shift+Insert and Shift+Delete) and the middle button that
// pastes the selection on X let the engine use that clipboard; any other press, and the
// view's loss of focus, end what the press before let it.
void noteUserInput(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (onlyModifier(key->key()))
            return;
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut))
            permit(engine_clipboard::write);
        else if (key->matches(QKeySequence::Paste))
            permit(engine_clipboard::read);
        else
            permit(engine_clipboard::none);
        return;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        permit(static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton ? engine_clipboard::readSelection
                                                                               : engine_clipboard::none);
        return;
    case QEvent::FocusOut:
        permit(engine_clipboard::none);
        return;
    default:
        return;
    }
}
} // namespace

PackViewRefusals::PackViewRefusals(QWidget* view) : QObject(view), _view(view) { view->installEventFilter(this); }

bool PackViewRefusals::eventFilter(QObject* watched, QEvent* event)
{
    // The engine makes its dialogs as children of the view (Qt 6.4: QWebEngineView's colour
    // dialog, made and opened in one go); each child is watched from the moment it is added.
    if (watched == _view) {
        if (event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
        }
        return false;
    }
    if (watched->isWidgetType() && !static_cast<QWidget*>(watched)->isWindow())
        noteUserInput(event);
    if (event->type() != QEvent::Polish && event->type() != QEvent::Show)
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow() || dialog->property(kRefused).toBool())
        return false;
    // A dialog is polished as it is first shown, before the platform is asked for its
    // window (the colour dialog clears this attribute as its show begins): with the
    // attribute set the platform is never asked. The dialog then ends as cancelled once its
    // show is done. It blocks no window meanwhile: a modal one would be counted as the
    // modal window over the program, and the colour dialog clears the attribute again as
    // its hide begins, so that Qt takes it for a window never shown and never counts it
    // off (Qt 6.4): the program would take no click and no key from then on.
    dialog->setProperty(kRefused, true);
    if (event->type() == QEvent::Polish) {
        dialog->setAttribute(Qt::WA_DontShowOnScreen);
        dialog->setWindowModality(Qt::NonModal);
    }
    qCInfo(lcPackPage) << "Refused a dialog of the pack page:" << dialog->metaObject()->className();
    QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    return false;
}
