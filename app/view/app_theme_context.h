#pragma once
// What a view reads of the theme in effect. One application palette serves every window,
// so the answer is the same for every widget; the widget argument keeps call sites ready
// for per-window themes.
#include <optional>
#include <variant>

#include <QColor>

#include "view/app_theme.h"
#include "view_model/app_color_token.h"

class QWidget;

// A colour given by its token (follows theme changes) or as a fixed value.
class AppColorSpec {
public:
    AppColorSpec() = default;
    AppColorSpec(AppColorToken token) : _value(token) {}
    AppColorSpec(const QColor& color) : _value(color) {}
    AppColorSpec(Qt::GlobalColor color) : _value(QColor(color)) {}

    bool isSet() const { return !std::holds_alternative<std::monostate>(_value); }
    // The colour under the current theme; fallback when unset.
    QColor resolve(const QColor& fallback = QColor()) const;

private:
    std::variant<std::monostate, AppColorToken, QColor> _value;
};

class AppThemeContext {
public:
    static const AppThemeData& theme(const QWidget* context);
    // Never empty: both themes carry a set.
    static const AppColors& appColors(const QWidget* context);
    static QColor token(const AppColors& colors, AppColorToken token);
};
