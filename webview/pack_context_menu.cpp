/*
 * Replaces the web view's own context menu with one built afresh from a fixed table each time the
 * user asks for it. The constructor routes the view's request signal to the builder, which enables
 * entries by the page's edit flags. A chosen entry sets its clipboard permit first and then
 * triggers the page's action.
 */
#include "pack_context_menu.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "engine_clipboard_permit.h"

PackContextMenu::PackContextMenu(QWebEngineView* view) : QObject(view), _view(view)
{
    // Without this policy the view never emits the signal connected below.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &PackContextMenu::_show);
}

void PackContextMenu::_show(const QPoint& position)
{
    const QWebEngineContextMenuRequest* request = _view->lastContextMenuRequest();
    if (!request || !_view->page())
        return;
    using Flag = QWebEngineContextMenuRequest::EditFlag;
    // Qt's own texts of a text field's menu, which its translations carry.
    const struct {
        const char* text;
        QKeySequence::StandardKey keys;
        QWebEnginePage::WebAction action;
        Flag allowed;
        unsigned permit;
    } entries[] = {
        {"Cu&t", QKeySequence::Cut, QWebEnginePage::Cut, Flag::CanCut, engine_clipboard::write},
        {"&Copy", QKeySequence::Copy, QWebEnginePage::Copy, Flag::CanCopy, engine_clipboard::write},
        {"&Paste", QKeySequence::Paste, QWebEnginePage::Paste, Flag::CanPaste, engine_clipboard::read},
        {"Select All", QKeySequence::SelectAll, QWebEnginePage::SelectAll, Flag::CanSelectAll, engine_clipboard::none},
    };
    auto* menu = new QMenu(_view);
    // Closed menus would otherwise pile up as children of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("packContextMenu"));
    // The page may be destroyed while the menu is open; the pointer then turns null and the entry
    // does nothing.
    QPointer<QWebEnginePage> page = _view->page();
    for (const auto& entry : entries) {
        const QString keys = QKeySequence(entry.keys).toString(QKeySequence::NativeText);
        // The tab puts the keys in the menu's shortcut column as text only, binding no shortcut.
        QAction* action = menu->addAction(QCoreApplication::translate("QLineEdit", entry.text)
                                          + (keys.isEmpty() ? QString() : QLatin1Char('\t') + keys));
        action->setEnabled(request->editFlags().testFlag(entry.allowed));
        // Copied because the table is gone once popup returns, which it does before the user
        // chooses.
        const unsigned permit = entry.permit;
        const QWebEnginePage::WebAction webAction = entry.action;
        connect(action, &QAction::triggered, this, [page, permit, webAction] {
            if (!page)
                return;
            if (quorvaneEngineClipboardPermit)
                quorvaneEngineClipboardPermit(permit);
            page->triggerAction(webAction);
        });
    }
    menu->popup(_view->mapToGlobal(position));
}
