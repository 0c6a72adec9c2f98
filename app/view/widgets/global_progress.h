#pragma once
// The one global progress overlay of a window, for lengthy device transfers: it covers
// the window (black at 42 %), takes all input and shows the current Progress.
#include <QObject>
#include <QPointer>
#include <QVariant>

#include "view/widgets/progress.h"

class QWidget;
class AppModalLayer;
class AppProgressOverlay;

class GlobalProgress : public QObject {
    Q_OBJECT
public:
    explicit GlobalProgress(QWidget* window);

    // The overlay of the context's window (created there on first use).
    static GlobalProgress& of(const QWidget* context);

    void show(const Progress& progress);
    // Any value that is not a Progress shows the default one (empty caption, 0.0).
    void show(const QVariant& value);
    // Replaces the shown Progress (shows the overlay when hidden).
    void update(const Progress& progress) { show(progress); }
    void hide();
    bool isVisible() const;
    Progress current() const;

    AppProgressOverlay* overlay() const { return _card; }
    AppModalLayer* layer() const { return _layer; }

    static constexpr qreal kScrimOpacity = 0.42;

private:
    QWidget* _window;
    AppModalLayer* _layer = nullptr;
    AppProgressOverlay* _card = nullptr;
};
