/*
 * Follows a theme choice from its stored text to the pixels it ends as: ThemeProvider turns the
 * text into a mode, AppTheme turns the mode into colours, a palette and a style sheet, and
 * ColorContrast measures whether text made from these can be read. The first half works on values
 * alone; the later cases also polish or grab real widgets. Two things are shared by the whole
 * process: the KeyValueStore instance, which has to be set before a provider loads or stores, and
 * the applied theme. Cases therefore clear the instance when they finish and go back to the light
 * theme after applying the dark one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "core/key_value_store.h"
#include "support/sync_await.h"
#include "support/test_paths.h"
#include "view/app_colors.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/color_contrast.h"
#include "view/theme_provider.h"
#include "view/widgets/app_pill.h"

namespace {
// A store whose reads or writes fail, as a broken preference file would.
class FailingStore final : public KeyValueStore {
public:
    // Switches only the failure of getString; setString throws whatever this says, so one store
    // can fail a write first and a read later.
    bool failReads = false;
    std::optional<QString> value;
    std::optional<QString> getString(const QString&) const override
    {
        if (failReads)
            throw PreferenceStoreError("unreadable");
        return value;
    }
    std::optional<bool> getBool(const QString&) const override { return std::nullopt; }
    bool contains(const QString&) const override { return false; }
    // Throws on each call, so a caller that lets the exception through ends the test as a failure.
    void setString(const QString&, const QString&) override { throw PreferenceStoreError("disk full"); }
    void setBool(const QString&, bool) override {}
    void remove(const QString&) override {}
};

// Gives each case a real preference file in its own temporary directory, installed as the
// process-wide store, so nothing stored by one case is seen by the next.
class ThemeProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<QSettingsKeyValueStore>(dir.filePath(QStringLiteral("prefs.ini")));
        // The instance is a plain pointer and the fixture keeps the ownership, so it has to be
        // taken out again before the store is destroyed.
        KeyValueStore::setInstance(store.get());
    }
    // Runs before the fixture's members are destroyed, so the global pointer is cleared while the
    // store still exists.
    void TearDown() override { KeyValueStore::setInstance(nullptr); }

    // Declared before the store on purpose of order: members are destroyed in reverse, so the
    // store is closed before the directory with its file is removed.
    QTemporaryDir dir;
    std::unique_ptr<QSettingsKeyValueStore> store;
};
} // namespace

// Matching is exact in case and spaces, and whatever does not match falls back to system instead
// of failing: "Dark" and "dark " both give system, only "dark" gives dark.
TEST(ThemeMode, ParsesOnlyTheThreeExactTexts)
{
    struct Case {
        const char* text; // nullptr: no stored value
        ThemeMode mode;
    };
    const Case cases[] = {
        {"system", ThemeMode::system}, {"light", ThemeMode::light}, {"dark", ThemeMode::dark},
        {nullptr, ThemeMode::system},  {"", ThemeMode::system},     {"Dark", ThemeMode::system},
        {"LIGHT", ThemeMode::system},  {" dark", ThemeMode::system}, {"dark ", ThemeMode::system},
        {"night", ThemeMode::system},
    };
    for (const Case& c : cases) {
        // A missing value is passed as a null pointer and an empty one as a pointer to an empty
        // string; the parser has to accept both.
        const QString text = c.text ? QString::fromUtf8(c.text) : QString();
        EXPECT_EQ(ThemeProvider::parseThemeMode(c.text ? &text : nullptr), c.mode) << (c.text ? c.text : "<missing>");
    }
    // The text written for a mode has to parse back to that mode, otherwise a stored choice would
    // be lost at the next start.
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        const QString text = ThemeProvider::themeModeText(mode);
        EXPECT_EQ(ThemeProvider::parseThemeMode(&text), mode);
    }
}

// Constructing a provider does not read the store: the mode stays system until initialize(),
// although "dark" is already stored.
TEST_F(ThemeProviderTest, InitializeLoadsTheStoredModeAndNotifies)
{
    store->setString(QStringLiteral("themeMode"), QStringLiteral("dark"));
    ThemeProvider provider;
    EXPECT_EQ(provider.themeMode(), ThemeMode::system);
    QSignalSpy changed(&provider, &ThemeProvider::changed);
    provider.initialize();
    EXPECT_EQ(provider.themeMode(), ThemeMode::dark);
    EXPECT_EQ(changed.count(), 1);
}

// Choosing the mode that is already set still emits changed, so two equal calls give two signals;
// listeners cannot take a signal as proof of a difference.
TEST_F(ThemeProviderTest, ToggleStoresAndNotifiesEvenWithoutChange)
{
    ThemeProvider provider;
    provider.initialize();
    QSignalSpy changed(&provider, &ThemeProvider::changed);
    provider.toggleTheme(ThemeMode::light);
    provider.toggleTheme(ThemeMode::light);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(store->getString(QStringLiteral("themeMode")), QStringLiteral("light"));
    // A new provider (a restart) reads it back.
    ThemeProvider restarted;
    // Reads through the same store object as the first provider, so this shows that the key and
    // the text agree between writing and reading, not that the file was written to disk.
    restarted.initialize();
    EXPECT_EQ(restarted.themeMode(), ThemeMode::light);
}

// The two failures differ in what observers hear. A failed write keeps the new mode in memory,
// while a failed read falls back from dark to system without a signal.
TEST(ThemeProviderFailures, UnreadableStoreGivesSystemSilentlyAndFailedStoreKeepsTheMode)
{
    FailingStore failing;
    KeyValueStore::setInstance(&failing);
    ThemeProvider provider;
    provider.toggleTheme(ThemeMode::dark); // the write fails: logged, mode kept, observers told
    EXPECT_EQ(provider.themeMode(), ThemeMode::dark);

    failing.failReads = true;
    QSignalSpy changed(&provider, &ThemeProvider::changed);
    provider.initialize();
    EXPECT_EQ(provider.themeMode(), ThemeMode::system);
    EXPECT_EQ(changed.count(), 0);
    // The failing store is a local object, so the global pointer must be cleared before this
    // function returns.
    KeyValueStore::setInstance(nullptr);
}

// At 0 and 1 the result must equal a set exactly, with no rounding left over; a null other set
// returns the colours unchanged whatever the position.
TEST(AppColorsLerp, EndsAreTheTwoSetsAndNoOtherSetIsIdentity)
{
    const AppColors& light = AppColors::light();
    const AppColors& dark = AppColors::dark();
    EXPECT_EQ(light.lerp(&dark, 0.0), light);
    EXPECT_EQ(light.lerp(&dark, 1.0), dark);
    EXPECT_EQ(light.lerp(nullptr, 0.5), light);
    const AppColors mid = light.lerp(&dark, 0.5);
    // Panel red runs from 1.0 to 0x24 / 255 = 0.141, so the middle is 0.571. Rounding to 8 bits
    // would be off by about 0.002, more than the tolerance of 0.001 allows.
    EXPECT_NEAR(mid.panel.redF(), (1.0 + 0x24 / 255.0) / 2, 1e-3);
    // Alpha is blended like the other channels: one set's shadow is fully transparent, the other's
    // is 0x12 / 255 = 0.071, and the middle is 0.035.
    EXPECT_NEAR(mid.shadow.alphaF(), (0x12 / 255.0) / 2, 1e-3);
}

TEST(AppThemeRecipe, BothThemesCarryTheirTokensBackgroundsAndRoles)
{
    const AppThemeData& light = AppTheme::lightTheme();
    const AppThemeData& dark = AppTheme::darkTheme();
    EXPECT_FALSE(light.isDark());
    EXPECT_TRUE(dark.isDark());
    EXPECT_EQ(light.colors.accent, QColor::fromRgba(0xFF028AF5));
    EXPECT_EQ(dark.colors.danger, QColor::fromRgba(0xFFEF5350));
    EXPECT_EQ(light.pageBackground, QColor::fromRgba(0xFFF7F9FC));
    EXPECT_EQ(dark.pageBackground, QColor::fromRgba(0xFF121212));
    EXPECT_EQ(light.divider, QColor::fromRgba(0xFFE0E0E0));
    EXPECT_EQ(dark.divider, QColor::fromRgba(0xFF424242));
    for (const AppThemeData* theme : {&light, &dark}) {
        // The palette and the style sheet are two separate routes to a widget, so both are checked
        // for carrying the theme's values.
        EXPECT_EQ(theme->palette.color(QPalette::Active, QPalette::Highlight), theme->colors.accent);
        EXPECT_EQ(theme->palette.color(QPalette::Active, QPalette::Window), theme->pageBackground);
        EXPECT_TRUE(theme->styleSheet.contains(QStringLiteral("min-height: 44px")));
        EXPECT_TRUE(theme->styleSheet.contains(QStringLiteral("border-radius: 12px")));
    }
    // Explicit modes pick their theme; the applied one becomes current.
    EXPECT_EQ(&AppTheme::forMode(ThemeMode::dark), &dark);
    // Addresses are compared, not contents: forMode has to hand out the shared theme objects, not
    // copies.
    EXPECT_EQ(&AppTheme::forMode(ThemeMode::light), &light);
    AppTheme::apply(dark);
    EXPECT_TRUE(AppTheme::current().isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark.pageBackground);
    AppTheme::apply(light);
}

// Text colours chosen for the theme's own fills keep the contrast that normal text needs,
// measured as WCAG 2 does.
TEST(ColorContrast, RatiosOfKnownPairs)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: black and white give
    // 1.05 / 0.05 = 21, and red, at 0.2126, gives 1.05 / 0.2626 = 4.00 on white.
    const struct {
        QColor a;
        QColor b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},  // the grey just under the line
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},  // and just over it
        {QColor(0xff, 0x00, 0x00), Qt::white, 4.00},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ColorContrast::ratio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
        // The order of text and fill must not matter, so callers need not know which is the
        // lighter.
        EXPECT_DOUBLE_EQ(ColorContrast::ratio(c.a, c.b), ColorContrast::ratio(c.b, c.a));
    }
}

// Every colour token of both themes as a fill, and the greys between black and white
// (where white and dark text read about alike): the chosen text reaches 4.5.
TEST(ColorContrast, TheChosenTextReadsOnEveryFill)
{
    std::vector<QColor> fills;
    for (const AppColors* colors : {&AppColors::light(), &AppColors::dark()})
        for (int t = 0; t <= int(AppColorToken::maximum); ++t)
            fills.push_back(AppThemeContext::token(*colors, AppColorToken(t)));
    // The greys cover the narrowest spot: near luminance 0.18 black and white text both reach only
    // about 4.58, so a dark text much lighter than black would miss 4.5 there.
    for (int grey = 0; grey <= 255; ++grey)
        fills.emplace_back(grey, grey, grey);
    for (const QColor& fill : fills) {
        // Building the colour from rgb() drops the alpha, so a translucent token is measured as a
        // solid fill.
        const QColor opaque = QColor(fill.rgb());
        const QColor text = ColorContrast::readableTextOn(opaque);
        EXPECT_GE(ColorContrast::ratio(text, opaque), ColorContrast::kNormalText)
            << opaque.name().toStdString() << " with " << text.name().toStdString();
    }
    // Light fills take dark text, dark ones white.
    EXPECT_LT(ColorContrast::luminance(ColorContrast::readableTextOn(QColor(0xf5, 0xc2, 0x6b))), 0.1);
    EXPECT_EQ(ColorContrast::readableTextOn(QColor(0x1d, 0x4e, 0x89)), QColor(Qt::white));
}

// The button roles of both themes' style sheets: each label colour on its fill (the page
// and the cards under the transparent ones) reaches 4.5.
TEST(AppThemeRecipe, EveryButtonRoleLabelReadsOnItsFill)
{
    // Captures role, fill and label from the style sheet text, and depends on its exact spacing
    // and property order. Rules with a state between the bracket and the brace, such as a hover
    // rule, do not match.
    const QRegularExpression rule(QStringLiteral(
        R"re(QPushButton\[appButton="(\w+)"\] \{ background-color: ([^;]+); color: ([^;]+);)re"));
    // Text that is not in the rgba(r, g, b, a) form becomes transparent. For a fill this lets the
    // background show; a label read that way would blend into its fill, give a ratio of 1 and
    // fail. The alpha is cut to a whole number: 0.12 * 255 = 30.6 becomes 30.
    const auto colour = [](const QString& text) {
        const QRegularExpression rgba(QStringLiteral(R"re(rgba\((\d+), (\d+), (\d+), ([\d.]+)\))re"));
        const QRegularExpressionMatch m = rgba.match(text);
        if (!m.hasMatch())
            return QColor(Qt::transparent);
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), int(m.captured(4).toDouble() * 255));
    };
    // Lays one colour over another that is taken as opaque: each channel is top * a + under * (1 -
    // a), so an alpha of 0 gives the lower colour and 1 the upper.
    const auto over = [](const QColor& top, const QColor& under) {
        const double a = top.alphaF();
        return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
                                float(top.blueF() * a + under.blueF() * (1 - a)));
    };
    for (const AppThemeData* theme : {&AppTheme::lightTheme(), &AppTheme::darkTheme()}) {
        int roles = 0;
        for (auto it = rule.globalMatch(theme->styleSheet); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ++roles;
            const QColor fill = colour(m.captured(2));
            const QColor label = colour(m.captured(3));
            for (const QColor& under : {theme->colors.panel, theme->pageBackground}) {
                // The fill is flattened first and the label then laid on the result, since either
                // may be translucent.
                const QColor shown = over(fill, under);
                EXPECT_GE(ColorContrast::ratio(over(label, shown), shown), ColorContrast::kNormalText)
                    << m.captured(1).toStdString() << " on " << shown.name().toStdString() << " dark " << theme->isDark();
            }
        }
        // Without this count the loop would pass unnoticed if a change in the style sheet's format
        // stopped the expression from matching.
        EXPECT_EQ(roles, 4) << "filled, outlined, tonal and text";
    }
}

namespace {
// Whether the colour is a tone (not a grey): only tones have a hue to keep.
bool chromatic(const QColor& c) { return c.hsvSaturation() > 40; }

// Hues lie on a circle, so the shorter way round counts: 350 and 10 differ by 340 directly but by
// 20 across zero. Greys have no hue (Qt gives -1), so callers check chromatic() first.
int hueDistance(int a, int b)
{
    const int d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}
} // namespace

// Every text role of both themes reads at 4.5:1 on what it is drawn on: texts in a tone
// (chips and badges on the tone's tint, state texts on the cards and the page) in every
// tone, keeping the tone's hue; placeholders in a styled field; chart axis labels; hints;
// secondary text on the tiles tinted with any tone.
TEST(AppThemeRecipe, EveryTextRoleReadsOnWhatItSitsOn)
{
    // Flattens the background onto white and then the text onto that, so translucent colours are
    // measured as they would appear.
    const auto ratioOn = [](const QColor& text, const QColor& under) {
        const QColor shown = ColorContrast::over(under, Qt::white);
        return ColorContrast::ratio(ColorContrast::over(text, shown), shown);
    };
    for (const AppThemeData* theme : {&AppTheme::lightTheme(), &AppTheme::darkTheme()}) {
        const std::string which = theme->isDark() ? "dark" : "light";
        // Applied before the field and the label below are made, because they take their colours
        // from the application's current style sheet.
        AppTheme::apply(*theme);
        // The tint is the opacity of the tone behind its own text; 0.0 means the text stands
        // directly on the card or the page.
        const struct {
            const char* role;
            qreal tint;
        } toneRoles[] = {{"chip", theme->chipTint()}, {"badge", 0.12}, {"state", 0.0}};
        for (int t = 0; t <= int(AppColorToken::maximum); ++t) {
            const AppColorToken token = AppColorToken(t);
            // The panel is itself one of the backgrounds below, and neither it nor the shadow is
            // tried as a text tone.
            if (token == AppColorToken::panel || token == AppColorToken::shadow)
                continue;
            const QColor tone = AppThemeContext::token(theme->colors, token);
            for (const auto& role : toneRoles) {
                QColor tint = tone;
                tint.setAlphaF(role.tint);
                // toneText is given the tone and the tint but not the background, so the one
                // colour it returns has to read on both the card and the page.
                const QColor text = theme->toneText(tone, role.tint);
                for (const QColor& under : {theme->colors.panel, theme->pageBackground}) {
                    const QColor fill = ColorContrast::over(tint, under);
                    EXPECT_GE(ColorContrast::ratio(text, fill), ColorContrast::kNormalText)
                        << which << " " << role.role << " in " << tone.name().toStdString() << ": "
                        << text.name().toStdString() << " on " << fill.name().toStdString();
                }
                // Darkening or lightening for contrast may move the hue by at most 3 degrees.
                // Greys are skipped here because they have no hue to compare.
                if (chromatic(tone) && chromatic(text))
                    EXPECT_LE(hueDistance(text.hsvHue(), tone.hsvHue()), 3) << which << " " << tone.name().toStdString();
                // Closes the gap left by that skip: a coloured tone whose text turned grey would
                // otherwise pass. Grey tones may give grey text.
                EXPECT_TRUE(chromatic(text) || !chromatic(tone)) << which << " " << role.role << " in "
                                                                  << tone.name().toStdString() << " lost its hue";
            }
        }
        // Secondary text on the cards, the page, the fields and every tone's tile tint.
        QList<QColor> unders{theme->colors.panel, theme->pageBackground, theme->inputFill};
        for (int t = 0; t <= int(AppColorToken::maximum); ++t) {
            QColor tint = AppThemeContext::token(theme->colors, AppColorToken(t));
            // Replaces the token's own alpha with the tile's, and here panel and shadow are
            // included as tints too.
            tint.setAlphaF(theme->tileTint());
            unders << ColorContrast::over(tint, theme->colors.panel);
        }
        for (const QColor& under : unders) {
            EXPECT_GE(ratioOn(theme->secondaryText, under), ColorContrast::kNormalText) << which << " secondary";
            EXPECT_GE(ratioOn(theme->axisText, under), ColorContrast::kNormalText) << which << " axis";
        }
        // A placeholder and a hint as the style sheet gives them to real widgets.
        QLineEdit field;
        field.setPlaceholderText(QStringLiteral("Serial Number"));
        // Polishing applies the style sheet without showing the widget; before it, the palette
        // need not hold the styled colours.
        field.ensurePolished();
        EXPECT_GE(ratioOn(field.palette().color(QPalette::PlaceholderText), theme->inputFill), ColorContrast::kNormalText)
            << which << " placeholder " << field.palette().color(QPalette::PlaceholderText).name(QColor::HexArgb).toStdString();
        QLabel hint(QStringLiteral("Optional and off by default."));
        // Set before polishing, because style sheet rules that select on a property are matched at
        // that moment; a later change would need the widget to be polished again.
        hint.setProperty("appText", QStringLiteral("hint"));
        hint.ensurePolished();
        // The palette lookup below uses the widget's current colour group, so a disabled label
        // would have its disabled colour measured instead.
        EXPECT_TRUE(hint.isEnabled());
        for (const QColor& under : {theme->colors.panel, theme->pageBackground})
            EXPECT_GE(ratioOn(hint.palette().color(QPalette::WindowText), under), ColorContrast::kNormalText) << which << " hint";
    }
    AppTheme::apply(AppTheme::lightTheme());
}

// A chip as painted: its most distinct pixel against its own fill reaches 4.5 in every tone.
TEST(AppThemeRecipe, ChipsPaintTheirTextReadably)
{
    for (const AppThemeData* theme : {&AppTheme::lightTheme(), &AppTheme::darkTheme()}) {
        AppTheme::apply(*theme);
        for (AppColorToken token : {AppColorToken::accent, AppColorToken::warning, AppColorToken::danger,
                                    AppColorToken::info, AppColorToken::orange, AppColorToken::success}) {
            QWidget card;
            // The card paints the theme's panel colour, so the chip's translucent tint is blended
            // with what lies under it on a real card.
            card.setAutoFillBackground(true);
            QPalette palette = card.palette();
            palette.setColor(QPalette::Window, theme->colors.panel);
            card.setPalette(palette);
            auto* pill = new AppPill(QStringLiteral("Warnings 1"), token, 0.12, &card);
            // There is no layout, so the sizes are set by hand; the card is cut to the chip's size
            // and the picture holds nothing else.
            pill->resize(pill->sizeHint());
            card.resize(pill->size());
            const QImage image = card.grab().toImage();
            // One row below the top edge at the middle, above the text, is taken as the chip's
            // fill.
            const QColor fill = image.pixelColor(image.width() / 2, 1);
            // 1 is the lowest possible ratio. The maximum is taken because the smoothed edges of
            // letters are mixtures of text and fill and would pull an average down.
            double best = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
                    best = std::max(best, ColorContrast::ratio(image.pixelColor(x, y), fill));
            EXPECT_GE(best, ColorContrast::kNormalText) << (theme->isDark() ? "dark " : "light ") << int(token);
        }
    }
    AppTheme::apply(AppTheme::lightTheme());
}

// A text area (the upload remark) shows its focus as the fields do: the accent border once
// focused, none before.
TEST(AppThemeRecipe, ATextAreaShowsItsFocusInTheAccent)
{
    for (const AppThemeData* theme : {&AppTheme::lightTheme(), &AppTheme::darkTheme()}) {
        AppTheme::apply(*theme);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* other = new QLineEdit(&window);
        auto* remark = new QPlainTextEdit(&window);
        column->addWidget(other);
        column->addWidget(remark);
        window.resize(320, 200);
        window.show();
        // A widget gets the keyboard focus only in an active window, so without this the waits
        // below could run out.
        window.activateWindow();
        // Counts pixels whose three channel differences add up to less than 24, which allows for
        // smoothing: against an accent of (2, 138, 245), the pixel (10, 140, 240) differs by 8 + 2
        // + 5 = 15 and counts.
        const auto accentPixels = [remark, theme] {
            const QImage image = remark->grab().toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    const QColor a = theme->colors.accent;
                    count += std::abs(c.red() - a.red()) + std::abs(c.green() - a.green()) + std::abs(c.blue() - a.blue()) < 24;
                }
            return count;
        };
        // The focus is put on the other field first, so the zero count is taken while the text
        // area surely does not have it.
        other->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processEventsUntil([other] { return other->hasFocus(); }, QDeadlineTimer(5000)));
        EXPECT_EQ(accentPixels(), 0) << (theme->isDark() ? "dark" : "light");
        // The count wanted afterwards is width plus height, half of a full frame: an area of 300
        // by 150 needs 450 pixels, and a one-pixel frame has 896. A cursor or a single edge is not
        // enough.
        remark->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processEventsUntil([remark] { return remark->hasFocus(); }, QDeadlineTimer(5000)));
        // At least the border's length around the field.
        EXPECT_GE(accentPixels(), remark->width() + remark->height()) << (theme->isDark() ? "dark" : "light");
        // The pictures are for looking at; no check depends on them.
        QDir().mkpath(TestPaths::build("/artifacts"));
        window.grab().save(TestPaths::build("/artifacts/text-area-focus-%1.png").arg(theme->isDark() ? "dark" : "light"));
    }
    AppTheme::apply(AppTheme::lightTheme());
}
