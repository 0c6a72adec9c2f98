/*
 * Builds the JSON a pack page styles itself by. PackThemeSource::current() flattens the
 * application's theme into plain values, and packThemeJson turns such a source into the page's
 * theme object, filling unset values from related ones. packHostEnvironment joins that theme with
 * the locale, the platform and the viewport's figures. Nothing is cached here: the result shows
 * the theme and window as they were at the call, so a later change needs a new call.
 * packWheelScale stands apart as a pure calculation.
 */
#include "view/pages/script/pack_host_environment.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "generated/app_localizations.h"
#include "view/app_theme.h"

namespace {
Json colorOrNull(const std::optional<QColor>& color)
{
    // Both arms are Json so that an unset colour becomes a JSON null and not a string.
    return color ? Json(toStd(packColorText(*color))) : Json(nullptr);
}

Json colorText(const QColor& color) { return toStd(packColorText(color)); }

Json textStyleJson(const std::optional<PackThemeSource::TextStyle>& style)
{
    // A missing style is treated as one with nothing set, so the object has its five keys either
    // way and the page can read textTheme.bodyMedium.fontSize without testing bodyMedium first.
    Json out = Json::object();
    const PackThemeSource::TextStyle s = style.value_or(PackThemeSource::TextStyle{});
    out["fontSize"] = s.fontSize ? Json(*s.fontSize) : Json(nullptr);
    out["fontFamily"] = s.fontFamily ? Json(toStd(*s.fontFamily)) : Json(nullptr);
    out["fontWeight"] = s.fontWeight ? Json(*s.fontWeight) : Json(nullptr);
    out["color"] = colorOrNull(s.color);
    out["height"] = s.height ? Json(*s.height) : Json(nullptr);
    return out;
}

Json edges(double top, double right, double bottom, double left)
{
    // Each inner pair starts with a string, so the list becomes a JSON object and not an array of
    // arrays.
    return Json{{"top", top}, {"right", right}, {"bottom", bottom}, {"left", left}};
}
} // namespace

QString packColorText(const QColor& color)
{
    // rgba() is 0xAARRGGBB and the hex text loses leading zeros, so it is padded to eight digits
    // before the two alpha digits are cut. Alpha 0 with 0, 128, 255 gives "80ff", then "000080ff",
    // then "#0080ff"; unpadded, mid(2) would cut into the colour itself.
    const QString argb = QString::number(color.rgba(), 16).rightJustified(8, QLatin1Char('0'));
    return QLatin1Char('#') + argb.mid(2);
}

Json packThemeJson(const PackThemeSource& t)
{
    // These fallbacks are settled first because the sections below draw on them; surfaceHighest,
    // for one, serves both the input fields and the colour scheme, which must agree.
    const QColor tertiary = t.tertiary.value_or(t.secondary);
    const QColor onSurfaceVariant = t.onSurfaceVariant.value_or(t.onSurface);
    const QColor surfaceHighest = t.surfaceContainerHighest.value_or(t.surface);
    const QColor outline = t.outline.value_or(t.onBackground);

    Json appColors = Json::object();
    appColors["success"] = colorText(t.appColors ? t.appColors->success : tertiary);
    appColors["warning"] = colorText(t.appColors ? t.appColors->warning : t.secondary);
    appColors["info"] = colorText(t.appColors ? t.appColors->info : t.primary);
    appColors["muted"] = colorText(t.appColors ? t.appColors->muted : onSurfaceVariant);
    // Two fallbacks deep: without appColors the panel takes cardColor, and without that the
    // surface.
    appColors["panel"] = colorText(t.appColors ? t.appColors->panel : t.cardColor.value_or(t.surface));

    Json input = Json::object();
    input["fillColor"] = colorText(t.inputFill.value_or(surfaceHighest));
    input["borderColor"] = colorText(t.inputBorder.value_or(outline));
    input["focusedBorderColor"] = colorText(t.inputFocusedBorder.value_or(t.primary));
    input["borderWidth"] = t.inputBorderWidth.value_or(1.0);
    input["focusedBorderWidth"] = t.inputFocusedBorderWidth.value_or(1.5);

    Json shape = Json::object();
    shape["cardRadius"] = t.cardRadius.value_or(12.0);
    shape["inputRadius"] = t.inputRadius.value_or(12.0);
    shape["buttonRadius"] = t.buttonRadius.value_or(12.0);

    Json scheme = Json::object();
    scheme["primary"] = colorText(t.primary);
    scheme["onPrimary"] = colorText(t.onPrimary);
    scheme["secondary"] = colorText(t.secondary);
    scheme["onSecondary"] = colorText(t.onSecondary);
    scheme["surface"] = colorText(t.surface);
    scheme["onSurface"] = colorText(t.onSurface);
    scheme["surfaceContainerHighest"] = colorText(surfaceHighest);
    scheme["onSurfaceVariant"] = colorText(onSurfaceVariant);
    scheme["error"] = colorText(t.error);
    scheme["onError"] = colorText(t.onError);
    scheme["outline"] = colorText(outline);

    Json textTheme = Json::object();
    // The order must match the one current() fills textStyles in: the index is the only link
    // between a name and its style.
    const char* names[5] = {"bodyMedium", "titleMedium", "bodyLarge", "titleLarge", "labelLarge"};
    for (int i = 0; i < 5; ++i)
        textTheme[names[i]] = textStyleJson(t.textStyles[i]);

    Json theme = Json::object();
    theme["brightness"] = t.dark ? "dark" : "light";
    theme["useMaterial3"] = t.useMaterial3;
    theme["scaffoldBackgroundColor"] = colorText(t.scaffoldBackground);
    theme["dividerColor"] = colorText(t.divider);
    theme["appColors"] = std::move(appColors);
    theme["inputDecoration"] = std::move(input);
    theme["shape"] = std::move(shape);
    theme["spacing"] = Json{{"small", 12.0}, {"medium", 16.0}};
    theme["buttonMinHeight"] = t.buttonMinHeight.value_or(44.0);
    theme["colorScheme"] = std::move(scheme);
    theme["textTheme"] = std::move(textTheme);
    return theme;
}

PackThemeSource PackThemeSource::current()
{
    const AppThemeData& theme = AppTheme::current();
    PackThemeSource s;
    s.dark = theme.isDark();
    s.scaffoldBackground = theme.pageBackground;
    s.divider = theme.divider;
    // With appColors set, packThemeJson never uses its fallback for success, which is why tertiary
    // can stay unset here.
    s.appColors = theme.colors;
    s.cardColor = theme.colors.panel;
    s.primary = theme.colors.accent;
    s.onPrimary = theme.onAccent;
    s.secondary = theme.colors.teal;
    s.onSecondary = theme.onAccent;
    s.surface = theme.colors.panel;
    s.onSurface = theme.text;
    s.onBackground = theme.text;
    s.surfaceContainerHighest = theme.inputFill;
    s.onSurfaceVariant = theme.secondaryText;
    s.error = theme.colors.danger;
    s.onError = QColor(Qt::white);
    s.outline = theme.divider;
    // The style sheet's input fields: a hairline border, two pixels in the accent when focused.
    s.inputFill = theme.inputFill;
    s.inputBorder = theme.divider;
    s.inputFocusedBorder = theme.colors.accent;
    s.inputBorderWidth = 1.0;
    s.inputFocusedBorderWidth = 2.0;
    s.cardRadius = 12.0;
    s.inputRadius = 12.0;
    s.buttonRadius = 12.0;
    s.buttonMinHeight = 44.0;
    const QFont base = QApplication::font();
    // A font sized in points reports pixelSize() as -1, so its points are converted at 96 dots per
    // inch: 9 pt gives 12 px. The five styles below then come out at 12, 14, 14, 20 and 12.
    const double body = base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * 96.0 / 72.0;
    auto style = [&](double size, int weight) {
        return TextStyle{size, AppTheme::kFontFamily, weight, theme.text, std::nullopt};
    };
    s.textStyles[0] = style(body, 400);
    s.textStyles[1] = style(body + 2, 600);
    s.textStyles[2] = style(body + 2, 400);
    s.textStyles[3] = style(body + 8, 600);
    s.textStyles[4] = style(body, 600);
    return s;
}

Json packHostEnvironment(const QWidget* place, const QSizeF& available)
{
    // A null place has no window, and a window not yet created natively has no handle; the
    // application's own ratio then stands in.
    const QWindow* window = place && place->window() ? place->window()->windowHandle() : nullptr;
    const double ratio = window ? window->devicePixelRatio() : qApp->devicePixelRatio();
    Json viewport = Json::object();
    viewport["width"] = available.width();
    viewport["height"] = available.height();
    viewport["devicePixelRatio"] = ratio;
    // Desktop text scaling is part of the font sizes already.
    viewport["textScaleFactor"] = 1.0;
    viewport["padding"] = edges(0, 0, 0, 0);
    viewport["viewInsets"] = edges(0, 0, 0, 0);

    Json environment = Json::object();
    environment["locale"] = toStd(AppLocalizations::of(place).localeName());
    environment["platform"] = "windows";
    environment["theme"] = packThemeJson(PackThemeSource::current());
    environment["viewport"] = std::move(viewport);
    return environment;
}

double packWheelScale(qint64 wheelScrollLines)
{
    // Leaving here also keeps zero out of the division below. The 64-bit parameter lets 0xFFFFFFFF
    // arrive as a positive number, where a 32-bit int would hold -1.
    if (wheelScrollLines <= 0 || wheelScrollLines >= 0xFFFFFFFFLL)
        return 0.2;
    // Inverse to the line count, meeting the fallback above at 3 lines: 1 gives 0.6, 3 gives 0.2,
    // 6 gives 0.1.
    return 0.6 / double(wheelScrollLines);
}
