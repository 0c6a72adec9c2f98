#pragma once
// The four tones in which the application reports results.
#include <QColor>

#include "core/clock.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"

class QWidget;

enum class AppFeedbackTone { info, success, warning, danger };

class AppFeedbackToneStyle {
public:
    // info: accent, success: success, warning: warning, danger: danger.
    static AppColorToken token(AppFeedbackTone tone);
    static QColor color(AppFeedbackTone tone, const QWidget* context);
    static AppGlyph glyph(AppFeedbackTone tone);
    // How long a snack bar without an action stays: 4, 4, 6 and 7 seconds.
    static Millis snackBarDuration(AppFeedbackTone tone);
};
