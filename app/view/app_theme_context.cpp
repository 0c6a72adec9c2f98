/*
 * Answers colour questions from the theme that AppTheme holds as current. A token is looked up in
 * a colour set at the moment of the call, so a colour resolved earlier and stored by a caller does
 * not change with the theme.
 */
#include "view/app_theme_context.h"

const AppThemeData& AppThemeContext::theme(const QWidget*) { return AppTheme::current(); }

const AppColors& AppThemeContext::appColors(const QWidget* context) { return theme(context).colors; }

QColor AppThemeContext::token(const AppColors& c, AppColorToken token)
{
    // Without a default label a compiler can warn about a token that lacks a case; a value outside
    // the enumeration gets the accent.
    switch (token) {
    case AppColorToken::accent: return c.accent;
    case AppColorToken::success: return c.success;
    case AppColorToken::warning: return c.warning;
    case AppColorToken::danger: return c.danger;
    case AppColorToken::info: return c.info;
    case AppColorToken::violet: return c.violet;
    case AppColorToken::orange: return c.orange;
    case AppColorToken::teal: return c.teal;
    case AppColorToken::muted: return c.muted;
    case AppColorToken::panel: return c.panel;
    case AppColorToken::shadow: return c.shadow;
    case AppColorToken::minimum: return c.minimum;
    case AppColorToken::maximum: return c.maximum;
    }
    return c.accent;
}

QColor AppColorSpec::resolve(const QColor& fallback) const
{
    if (const auto* token = std::get_if<AppColorToken>(&_value))
        return AppThemeContext::token(AppTheme::current().colors, *token);
    if (const auto* color = std::get_if<QColor>(&_value))
        return *color;
    return fallback;
}
