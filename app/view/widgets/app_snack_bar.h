#pragma once
// The application's snack bar: one short message in a tone, over the bottom of its area
// (a window or a panel). A new one replaces the one shown at once; messages never queue.
#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "core/clock.h"
#include "view/widgets/app_feedback_tone_style.h"

class AppElidedLabel;
class QAbstractButton;

struct AppSnackBarAction {
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
};

class AppSnackBar : public QWidget {
    Q_OBJECT
public:
    AppSnackBar(const QString& message, AppFeedbackTone tone, AppSnackBarAction action, QWidget* area);

    AppFeedbackTone tone() const { return _tone; }
    QString message() const;
    AppElidedLabel* messageLabel() const { return _message; }
    QAbstractButton* closeButton() const { return _close; }
    QAbstractButton* actionButton() const { return _action; }
    // Whether it closes by itself after the tone's duration.
    bool autoCloses() const { return _timer.active(); }

    // Hides and deletes it at once.
    void dismiss();
    // Places it over the bottom of its area: the full width less 12 in the mobile
    // layout, else 560 wide and centred.
    void place();

    static constexpr int kDesktopWidth = 560;
    static constexpr int kMargin = 12;
    static constexpr int kMaxLines = 12;

Q_SIGNALS:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyActionColor();

    AppFeedbackTone _tone;
    AppElidedLabel* _message = nullptr;
    QAbstractButton* _close = nullptr;
    QAbstractButton* _action = nullptr;
    TimerHandle _timer;
    std::optional<int> _dragStartX;
    int _dragOffset = 0;
    bool _dismissed = false;
};

// The snack-bar area of a window or panel: at most one bar at a time.
class AppSnackBarHost : public QObject {
    Q_OBJECT
public:
    explicit AppSnackBarHost(QWidget* area);

    // The area of the nearest enclosing panel or window that has one; the context's
    // window gets one when none is found.
    static AppSnackBarHost& of(QWidget* context);

    // The context is the widget that raised it: a bar raised from a dialog shows above it.
    AppSnackBar* show(const QString& message, AppFeedbackTone tone, AppSnackBarAction action,
                      const QWidget* context = nullptr);
    AppSnackBar* current() const { return _current; }
    QWidget* area() const { return _area; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _area;
    QPointer<AppSnackBar> _current;
};

// Shows a snack bar in the context's area; returns the bar now on screen.
AppSnackBar* showAppSnackBar(QWidget* context, const QString& message, AppFeedbackTone tone,
                             AppSnackBarAction action = {});
