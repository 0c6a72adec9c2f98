#include "view/widgets/app_feedback_tone_style.h"

AppColorToken AppFeedbackToneStyle::token(AppFeedbackTone tone)
{
    switch (tone) {
    case AppFeedbackTone::info: return AppColorToken::accent;
    case AppFeedbackTone::success: return AppColorToken::success;
    case AppFeedbackTone::warning: return AppColorToken::warning;
    case AppFeedbackTone::danger: return AppColorToken::danger;
    }
    return AppColorToken::accent;
}

QColor AppFeedbackToneStyle::color(AppFeedbackTone tone, const QWidget* context)
{
    return AppThemeContext::token(AppThemeContext::appColors(context), token(tone));
}

AppGlyph AppFeedbackToneStyle::glyph(AppFeedbackTone tone)
{
    switch (tone) {
    case AppFeedbackTone::info: return AppGlyph::info;
    case AppFeedbackTone::success: return AppGlyph::checkCircle;
    case AppFeedbackTone::warning: return AppGlyph::warning;
    case AppFeedbackTone::danger: return AppGlyph::errorCircle;
    }
    return AppGlyph::info;
}

Millis AppFeedbackToneStyle::snackBarDuration(AppFeedbackTone tone)
{
    switch (tone) {
    case AppFeedbackTone::info:
    case AppFeedbackTone::success: return Millis(4000);
    case AppFeedbackTone::warning: return Millis(6000);
    case AppFeedbackTone::danger: return Millis(7000);
    }
    return Millis(4000);
}
