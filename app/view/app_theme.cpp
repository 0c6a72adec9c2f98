#include "view/app_theme.h"

#include "view/app_theme_context.h"
#include "view/color_contrast.h"

#include <QApplication>
#include <QSettings>

#include <algorithm>
#include <optional>

namespace {
std::optional<AppThemeData> g_current;

QColor themeArgb(QRgb value) { return QColor::fromRgba(value); }

QColor blend(const QColor& base, const QColor& over, double amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount, 1.0);
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(alpha);
    return c;
}

QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

QPalette buildPalette(const AppThemeData& t)
{
    QPalette p;
    const QColor& c = t.colors.accent;
    auto both = [&p](QPalette::ColorRole role, const QColor& color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
    };
    both(QPalette::Window, t.pageBackground);
    both(QPalette::WindowText, t.text);
    both(QPalette::Base, t.inputFill);
    both(QPalette::AlternateBase, blend(t.colors.panel, c, t.isDark() ? 0.06 : 0.03));
    both(QPalette::Text, t.text);
    both(QPalette::Button, t.isDark() ? blend(t.colors.panel, QColor(Qt::white), 0.04) : t.colors.panel);
    both(QPalette::ButtonText, t.text);
    both(QPalette::BrightText, t.colors.danger);
    both(QPalette::Highlight, c);
    both(QPalette::HighlightedText, t.onAccent);
    both(QPalette::ToolTipBase, t.colors.panel);
    both(QPalette::ToolTipText, t.text);
    both(QPalette::PlaceholderText, t.secondaryText);
    both(QPalette::Link, c);
    both(QPalette::LinkVisited, t.colors.violet);
    both(QPalette::Light, t.isDark() ? blend(t.colors.panel, QColor(Qt::white), 0.12) : QColor(Qt::white));
    both(QPalette::Midlight, blend(t.divider, t.colors.panel, 0.5));
    both(QPalette::Mid, t.divider);
    both(QPalette::Dark, blend(t.divider, QColor(Qt::black), 0.25));
    both(QPalette::Shadow, QColor(0, 0, 0, t.isDark() ? 160 : 60));
    // Disabled: the same colours at reduced strength.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        p.setColor(QPalette::Disabled, r, p.color(QPalette::Active, r));
    }
    const QColor disabledText = withAlpha(t.text, 0.38);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(c, 0.38));
    return p;
}

QString buildStyleSheet(const AppThemeData& t)
{
    const AppColors& c = t.colors;
    const QString accent = css(c.accent);
    // Button labels keep 4.5:1 on what they sit on: the accent as a label (the outlined,
    // tonal and text buttons) darkened or lightened until it reads on the cards, the page
    // and the tonal fill (the filled buttons take onAccent, chosen so).
    const QString accentLabel = css(ColorContrast::readableAsTextOn(
        c.accent, {c.panel, t.pageBackground, blend(c.panel, c.accent, t.isDark() ? 0.26 : 0.16)}));
    const QString accentHover = css(blend(c.accent, t.isDark() ? QColor(Qt::white) : QColor(Qt::black), 0.08));
    const QString accentSoft = css(withAlpha(c.accent, t.isDark() ? 0.18 : 0.10));
    const QString disabledFill = css(withAlpha(t.text, 0.12));
    const QString disabledText = css(withAlpha(t.text, 0.38));
    QString s;
    s += QStringLiteral("QToolTip { color: %1; background-color: %2; border: 1px solid %3; padding: 4px 8px; }\n")
             .arg(css(t.text), css(c.panel), css(t.divider));
    // Buttons by role: filled and outlined at least 44 high, text buttons at least 40.
    s += QStringLiteral("QPushButton[appButton=\"filled\"] { background-color: %1; color: %2; border: none;"
                        " border-radius: 12px; min-height: 44px; padding: 0px 20px; font-weight: 600; outline: none; }\n"
                        "QPushButton[appButton=\"filled\"]:hover { background-color: %3; }\n"
                        "QPushButton[appButton=\"filled\"]:disabled { background-color: %4; color: %5; }\n")
             .arg(accent, css(t.onAccent), accentHover, disabledFill, disabledText);
    s += QStringLiteral("QPushButton[appButton=\"outlined\"] { background-color: transparent; color: %5;"
                        " border: 1px solid %1; border-radius: 12px; min-height: 42px; padding: 0px 19px;"
                        " font-weight: 600; outline: none; }\n"
                        "QPushButton[appButton=\"outlined\"]:hover { background-color: %2; }\n"
                        "QPushButton[appButton=\"outlined\"]:disabled { color: %3; border-color: %4; }\n")
             .arg(accent, accentSoft, disabledText, disabledFill, accentLabel);
    s += QStringLiteral("QPushButton[appButton=\"tonal\"] { background-color: %1; color: %2; border: none;"
                        " border-radius: 12px; min-height: 44px; padding: 0px 20px; font-weight: 600; outline: none; }\n"
                        "QPushButton[appButton=\"tonal\"]:hover { background-color: %3; }\n"
                        "QPushButton[appButton=\"tonal\"]:disabled { background-color: %4; color: %5; }\n")
             .arg(accentSoft, accentLabel, css(withAlpha(c.accent, t.isDark() ? 0.26 : 0.16)), disabledFill, disabledText);
    s += QStringLiteral("QPushButton[appButton=\"text\"] { background-color: transparent; color: %1; border: none;"
                        " border-radius: 10px; min-height: 40px; padding: 0px 12px; font-weight: 600; outline: none; }\n"
                        "QPushButton[appButton=\"text\"]:hover { background-color: %2; }\n"
                        "QPushButton[appButton=\"text\"]:disabled { color: %3; }\n")
             .arg(accentLabel, accentSoft, disabledText);
    // Filled input fields with 12-pixel corners and an accent border when focused.
    // No colour of its own for the text: Qt would derive the placeholder's from it at half
    // strength; the palette gives both, each readable.
    s += QStringLiteral("QLineEdit { background-color: %1; border: 1px solid %2; border-radius: 12px;"
                        " padding: 0px 12px; min-height: 42px; selection-background-color: %3; }\n"
                        "QLineEdit[appDense=\"true\"] { min-height: 34px; }\n"
                        "QLineEdit:focus { border: 2px solid %3; padding: 0px 11px; }\n"
                        "QLineEdit:disabled { color: %4; }\n"
                        "QLineEdit[appError=\"true\"] { border: 1px solid %5; }\n"
                        "QLineEdit[appError=\"true\"]:focus { border: 2px solid %5; }\n")
             .arg(css(t.inputFill), css(withAlpha(t.divider, 0.0)), accent, disabledText, css(c.danger));
    // Text areas (a remark, a list of prefixes) as the fields: filled, ringed in the accent when focused.
    s += QStringLiteral("QPlainTextEdit, QTextEdit { background-color: %1; border: 1px solid %2; border-radius: 12px;"
                        " padding: 4px 6px; selection-background-color: %3; }\n"
                        "QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %3; padding: 3px 5px; }\n")
             .arg(css(t.inputFill), css(withAlpha(t.divider, 0.0)), accent);
    // A hint under a control: secondary text, not the disabled look (the hint is not disabled).
    s += QStringLiteral("QLabel[appText=\"hint\"] { color: %1; }\n").arg(css(t.secondaryText));
    s += QStringLiteral("QScrollArea[appTransparent=\"true\"] { background: transparent; border: none; }\n"
                        "QScrollArea[appTransparent=\"true\"] > QWidget > QWidget { background: transparent; }\n");
    return s;
}
} // namespace

AppThemeData AppTheme::_buildTheme(AppBrightness brightness, const AppColors& colors)
{
    AppThemeData t;
    t.brightness = brightness;
    t.colors = colors;
    const bool dark = brightness == AppBrightness::dark;
    t.pageBackground = dark ? themeArgb(0xFF121212) : themeArgb(0xFFF7F9FC);
    t.divider = dark ? themeArgb(0xFF424242) : themeArgb(0xFFE0E0E0);
    // Neutral tones of the accent-seeded scheme: text and fills carry a trace of the seed.
    t.text = blend(dark ? themeArgb(0xFFE4E6EA) : themeArgb(0xFF191C20), colors.accent, 0.04);
    t.inputFill = blend(dark ? themeArgb(0xFF2D2D2D) : themeArgb(0xFFEEF1F6), colors.accent, dark ? 0.04 : 0.03);
    // Secondary text reads on everything it is drawn on: the cards, the page, input fields
    // (placeholders), list rows and the tiles tinted with any of the tones.
    QList<QColor> underSecondary{colors.panel, t.pageBackground, t.inputFill,
                                 blend(colors.panel, colors.accent, dark ? 0.06 : 0.03)};
    for (int token = 0; token <= int(AppColorToken::maximum); ++token) {
        QColor tint = AppThemeContext::token(colors, AppColorToken(token));
        tint.setAlphaF(t.tileTint());
        underSecondary << ColorContrast::over(tint, colors.panel) << ColorContrast::over(tint, t.pageBackground);
    }
    t.secondaryText = ColorContrast::readableAsTextOn(
        blend(dark ? themeArgb(0xFFA3A9B2) : themeArgb(0xFF5A6270), colors.accent, 0.06), underSecondary);
    // Axis labels are drawn smaller, on the cards: a step nearer the text tone.
    t.axisText = ColorContrast::readableAsTextOn(blend(t.secondaryText, t.text, 0.25), underSecondary);
    t.surface = blend(dark ? themeArgb(0xFF3A3A3A) : themeArgb(0xFFDDE3EA), colors.accent, 0.05);
    // Text on the accent: the scheme's own tone where it keeps 4.5:1, else the better of
    // white and dark text (the light accent takes dark text).
    const QColor onAccent = dark ? themeArgb(0xFF00213D) : themeArgb(0xFFFFFFFF);
    t.onAccent = ColorContrast::ratio(onAccent, colors.accent) >= ColorContrast::kNormalText
        ? onAccent
        : ColorContrast::readableTextOn(colors.accent);
    t.palette = buildPalette(t);
    t.styleSheet = buildStyleSheet(t);
    return t;
}

QColor AppThemeData::toneText(const QColor& tone, qreal tint) const
{
    QColor under = tone;
    under.setAlphaF(std::clamp(tint, 0.0, 1.0));
    return ColorContrast::readableAsTextOn(
        tone, {ColorContrast::over(under, colors.panel), ColorContrast::over(under, pageBackground)});
}

const AppThemeData& AppTheme::lightTheme()
{
    static const AppThemeData theme = _buildTheme(AppBrightness::light, AppColors::light());
    return theme;
}

const AppThemeData& AppTheme::darkTheme()
{
    static const AppThemeData theme = _buildTheme(AppBrightness::dark, AppColors::dark());
    return theme;
}

bool AppTheme::systemPrefersDark()
{
    static const bool dark = [] {
#ifdef Q_OS_WIN
        QSettings personalize(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                             "Themes\\Personalize"),
                              QSettings::NativeFormat);
        return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
#else
        // The platform theme's own palette, before ours replaces it.
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
#endif
    }();
    return dark;
}

const AppThemeData& AppTheme::forMode(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return lightTheme();
    case ThemeMode::dark:
        return darkTheme();
    case ThemeMode::system:
        break;
    }
    return systemPrefersDark() ? darkTheme() : lightTheme();
}

const AppThemeData& AppTheme::current() { return g_current ? *g_current : lightTheme(); }

void AppTheme::apply(const AppThemeData& theme)
{
    systemPrefersDark(); // remember the platform's choice before it is overwritten
    g_current = theme;
    QApplication::setPalette(theme.palette);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(theme.styleSheet);
}
