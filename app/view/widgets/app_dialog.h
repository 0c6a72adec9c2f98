#pragma once
// The frame of every modal dialog: a tone badge and title, a divider, the content (it
// scrolls when taller than the room) and, when there are actions, a divider and the
// actions aligned to the right, styled by the theme (the default one filled); Enter presses
// the focused or the default action. Shown in a layer over its window by showAppDialog,
// which sizes it to its content again whenever the theme, the style or the font changes.
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "view/widgets/app_feedback_tone_style.h"

class AppElidedLabel;
class AppIconBadge;
class QAbstractButton;
class QPushButton;
class QScrollArea;
class QToolButton;

class AppDialog : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QIcon icon;
        QWidget* content = nullptr;         // taken over by the dialog
        QList<QAbstractButton*> actions;    // taken over; the caller wires them to done()
        AppFeedbackTone tone = AppFeedbackTone::info;
        int maxWidth = 560;
        bool closeButton = false;
    };

    explicit AppDialog(Options options, QWidget* parent = nullptr);

    // Closes the dialog with a result (an invalid QVariant means none).
    void done(const QVariant& result = {});

    int maxWidth() const { return _maxWidth; }
    // The height it needs at a width, before any limit.
    int preferredHeight(int width) const;
    // The mobile geometry (smaller badge and padding).
    void setMobile(bool mobile);
    // Where the dialog goes inside its layer: centred, insets 32 (mobile 14 and 18).
    QRect placement(const QSize& layer) const;

    AppElidedLabel* titleLabel() const { return _title; }
    QScrollArea* contentArea() const { return _scroll; }
    QWidget* actionRow() const { return _actionRow; }
    QWidget* lowerDivider() const { return _lowerDivider; }
    QToolButton* closeButton() const { return _close; }
    // The action marked default (pressed by Enter), or null.
    QPushButton* defaultButton() const;

Q_SIGNALS:
    void finished(const QVariant& result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Has its layer place it again once the current change has reached every child.
    void _refitLater();

    int _maxWidth;
    bool _mobile = false;
    bool _finished = false;
    bool _refitQueued = false;
    AppIconBadge* _badge = nullptr;
    AppElidedLabel* _title = nullptr;
    QToolButton* _close = nullptr;
    QWidget* _header = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _contentHolder = nullptr;
    QWidget* _content = nullptr;
    QWidget* _lowerDivider = nullptr;
    QWidget* _actionRow = nullptr;
    QList<QPointer<QAbstractButton>> _actions;
};

// Shows the dialog modally over the context's window and completes with the value it was
// closed with (invalid when dismissed, closed by its close button or its window went).
// A tap outside and Escape dismiss it when barrierDismissible is set. One dialog shows
// over a window at a time: asked for while another is shown, it waits until that one has
// closed, unless it is asked for from inside that one (its context lies in it).
QCoro::Task<QVariant> showAppDialog(QWidget* context, AppDialog* dialog, bool barrierDismissible = true);
