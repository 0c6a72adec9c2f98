#pragma once
// How the four tones of AppFeedbackTone look: colour, glyph and how long a snack bar stays.
#include <QColor>

#include "core/clock.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"
#include "view_model/app_feedback_tone.h"

class QWidget;

class AppFeedbackToneStyle {
public:
    // info: accent, success: success, warning: warning, danger: danger.
    static AppColorToken token(AppFeedbackTone tone);
    static QColor color(AppFeedbackTone tone, const QWidget* context);
    static AppGlyph glyph(AppFeedbackTone tone);
    // How long a snack bar without an action stays: 4, 4, 6 and 7 seconds.
    static Millis snackBarDuration(AppFeedbackTone tone);
};
