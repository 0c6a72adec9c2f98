#pragma once
// What the engine would do beyond the page for a pack page, refused where the page cannot
// reach: the dialogs it opens (the colour chooser of <input type=color>, or any other it
// makes as a window over its view) never reach the screen, each ending as one the user
// cancelled at once, so the input keeps its value. The engine's clipboard is refused below
// it (host/engine_clipboard_refusal.cpp) but for the user's own keys and middle button that
// copy, cut or paste, which the view's input sees first and which permit it here.
#include <QObject>

class QWidget;

class PackViewRefusals final : public QObject {
public:
    // Watches the view's children from now on; owned by the view.
    explicit PackViewRefusals(QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _view;
};
