#pragma once
// The menu the user opens on a pack page: cut, copy, paste and select all, as the page's
// editing state allows, in the program's language. None of the engine's own entries (back,
// reload, save, the page's source): a pack page is no browser. An entry that copies, cuts or
// pastes is the user's act that lets the engine use the clipboard (engine_clipboard_permit.h).
#include <QObject>

class QWebEngineView;

class PackContextMenu final : public QObject {
public:
    // Owned by the view.
    explicit PackContextMenu(QWebEngineView* view);

private:
    void _show(const QPoint& position);

    QWebEngineView* _view;
};
