#pragma once
// What a view model tells the user over the widget it was given as context: a short message
// or the window's progress overlay. View models only name what to show; the view layer
// draws it (the snack bar and the overlay) through the hooks it installs when it loads.
#include <functional>

#include <QString>

#include "view_model/app_feedback_tone.h"

class QWidget;

class ChosenFileError;
class UserFeedback {
public:
    struct Hooks {
        std::function<void(QWidget* context, const QString& text, AppFeedbackTone tone)> message;
        std::function<void(QWidget* context, const QString& caption, double fraction)> showProgress;
        std::function<void(QWidget* context)> hideProgress;
    };

    // Each does nothing without a context.
    static void message(QWidget* context, const QString& text, AppFeedbackTone tone);
    // A message's headline with its cause on a second line; the headline alone without one.
    static QString withCause(const QString& headline, const QString& cause);
    // Why a picked file was refused before it was read (ChosenFileError's kind).
    static QString pickedFileCause(const ChosenFileError& error);
    // The system's reason for a failed save ("No space left on device") in the active
    // language; one it does not know stays as the system gave it.
    static QString systemReason(const QString& reason);
    // Shows the overlay, or moves the one shown on.
    static void showProgress(QWidget* context, const QString& caption, double fraction);
    // Hides the overlay when it is shown.
    static void hideProgress(QWidget* context);

    static Hooks& hooks();
};
