/*
 * Checks how a progress fraction turns into percentage text, bar state and an overlay that takes
 * over a window's input, and how the capacity icon and the spinner settle what they paint. A
 * Progress value pairs a caption with a fraction; the overlay shows both and feeds its bar, and
 * GlobalProgress puts such an overlay on a window through a modal layer. Edge fractions are tried
 * on text, overlay, icon and bar separately, since these treat zero differently. The blocking test
 * needs a shown and active window first, or its focus and key checks would mean nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_progress_overlay.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/capacity_icon.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/global_progress.h"

TEST(ProgressPercent, RoundsHalvesAwayFromZeroAndHidesAtZeroOrBelow)
{
    struct Case {
        double fraction;
        const char* text; // nullptr: no percentage
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.125 and 0.375 are exact in binary, so they land on true halves: 12.5 gives 13, where
    // rounding to even would give 12. 0.004 rounds to 0 yet still has a text, because hiding
    // depends on the fraction and not on the rounded number.
    const Case cases[] = {
        {0.0, nullptr},   {-0.3, nullptr}, {nan, nullptr},   {0.004, "0%"},  {0.125, "13%"},
        {0.375, "38%"},   {0.37, "37%"},   {0.999, "100%"},  {1.0, "100%"},  {1.7, "100%"},
    };
    for (const Case& c : cases) {
        const auto text = Progress{QString(), c.fraction}.percentText();
        if (c.text)
            EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.fraction;
        else
            EXPECT_FALSE(text.has_value()) << c.fraction;
    }
}

TEST(ProgressOverlay, ShowsPercentageAndDeterminateBarOnlyAboveZero)
{
    AppProgressOverlay overlay;
    overlay.setProgress({QStringLiteral("Erasing"), 0.0});
    EXPECT_EQ(overlay.caption(), QStringLiteral("Erasing"));
    EXPECT_FALSE(overlay.shownPercent().has_value());
    EXPECT_TRUE(overlay.bar()->isIndeterminate());

    overlay.setProgress({QStringLiteral("Writing"), 0.004});
    EXPECT_EQ(overlay.shownPercent(), QStringLiteral("0%"));
    // An ASSERT, because the next line dereferences the optional fraction, which an indeterminate
    // bar does not have. The bar gets the unrounded 0.004 although the text says 0%.
    ASSERT_FALSE(overlay.bar()->isIndeterminate());
    EXPECT_NEAR(*overlay.bar()->fraction(), 0.004, 1e-9);

    overlay.setProgress({QStringLiteral("Writing"), 1.7});
    EXPECT_EQ(overlay.shownPercent(), QStringLiteral("100%"));
    EXPECT_DOUBLE_EQ(*overlay.bar()->fraction(), 1.0);
    EXPECT_EQ(overlay.accessibleName(), QStringLiteral("Writing"));
    EXPECT_EQ(overlay.accessibleDescription(), QStringLiteral("100%"));
}

TEST(GlobalProgressOverlay, AValueThatIsNoProgressShowsTheDefault)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    GlobalProgress& progress = GlobalProgress::of(&window);
    progress.show(QVariant::fromValue(Progress{QStringLiteral("Reading"), 0.5}));
    EXPECT_EQ(progress.current(), (Progress{QStringLiteral("Reading"), 0.5}));
    // A variant holding an int yields no Progress, so the default takes the place of "Reading" at
    // 0.5 instead of leaving the old caption and percentage on screen.
    progress.show(QVariant(42));
    EXPECT_EQ(progress.current(), Progress{});
    EXPECT_EQ(progress.overlay()->caption(), QString());
    EXPECT_FALSE(progress.overlay()->shownPercent().has_value());
    progress.hide();
    EXPECT_FALSE(progress.isVisible());
}

TEST(GlobalProgressOverlay, BlocksPointerKeyboardAndShortcutsWhileShown)
{
    QWidget window;
    window.resize(800, 600);
    auto* button = new QPushButton(QStringLiteral("Write"), &window);
    button->setGeometry(20, 20, 120, 44);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    int shortcuts = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&shortcuts] { ++shortcuts; });
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The button must hold the focus before the overlay opens: the check after hide() expects the
    // focus to come back to it.
    button->setFocus();

    GlobalProgress& progress = GlobalProgress::of(&window);
    progress.show(Progress{QStringLiteral("Transferring"), 0.2});
    ASSERT_TRUE(progress.isVisible());
    // Whatever lies under the pointer belongs to the overlay.
    QWidget* hit = window.childAt(button->geometry().center());
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == static_cast<QWidget*>(progress.layer()) || progress.layer()->isAncestorOf(hit));
    // The simulated click goes straight to the widget it is given, so childAt above does the hit
    // testing. The button's centre, (79, 41) in the window, is translated into the coordinates of
    // the widget found there.
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, button->geometry().center()));
    EXPECT_EQ(clicks, 0);
    // The focus moved into the overlay, so keys and shortcuts do not reach the page.
    ASSERT_TRUE(QApplication::focusWidget() == static_cast<QWidget*>(progress.layer()) ||
                progress.layer()->isAncestorOf(QApplication::focusWidget()));
    // Space would click the button if it still had the focus, and Tab could carry the focus out of
    // the layer and back to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(button->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(shortcuts, 0);

    progress.hide();
    EXPECT_TRUE(button->hasFocus());
    // The same shortcut and click count once the overlay is gone, so the zeros above came from the
    // overlay and not from handlers that were never connected.
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 1);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(CapacityIconState, ClampsFiniteFractionsAndShowsUnknownOtherwise)
{
    struct Case {
        std::optional<double> in;
        std::optional<double> out; // none: the unknown line
    };
    // Infinity is unknown rather than full: clamping applies to finite values, so 1.2 becomes 1.0
    // while infinity and NaN give no fraction.
    const Case cases[] = {
        {0.0, 0.0},
        {0.42, 0.42},
        {1.2, 1.0},
        {-0.5, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        CapacityIcon icon(c.in);
        EXPECT_EQ(icon.isUnknown(), !c.out.has_value());
        if (c.out)
            EXPECT_DOUBLE_EQ(*icon.fraction(), *c.out);
    }
}

TEST(ProgressBarState, ClampsAndGoesIndeterminateWithoutAFraction)
{
    AppProgressBar bar(2.5);
    EXPECT_DOUBLE_EQ(*bar.fraction(), 1.0);
    // A negative value still leaves a fraction, 0.0, unlike the overlay, whose bar is
    // indeterminate at 0.0. Here it takes nullopt to get there.
    bar.setFraction(-1.0);
    EXPECT_DOUBLE_EQ(*bar.fraction(), 0.0);
    bar.setFraction(std::nullopt);
    EXPECT_TRUE(bar.isIndeterminate());
}

// The spinner shows each frame as drawn for its size, colour and angle, the frames kept for
// the process: a change of colour shows the new colour, never a kept frame of the old one.
TEST(AppSpinnerFrames, ShowTheFrameOfTheirColourAndAngle)
{
    AppSpinner spinner(32, QColor(200, 40, 40));
    AppSpinner other(32, QColor(200, 40, 40));
    const auto shown = [](AppSpinner& s) { return s.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    // The frame over the window's background, as the grab fills it.
    const auto drawn = [](AppSpinner& s, const QColor& color) {
        QImage out(s.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(s.palette().color(QPalette::Window));
        // The temporary painter is destroyed at the end of this statement, so painting on the
        // image has ended before it is returned.
        QPainter(&out).drawImage(0, 0, AppSpinner::frame(s.size(), 1.0, color, s.angle()));
        return out;
    };
    // Alike within the rounding of two ways of blending.
    const auto alike = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size())
            return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                // A channel may differ by 2: 200 against 202 passes, 200 against 203 does not.
                // Alpha is left out, as both images lie over a filled background.
                if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2)
                    return false;
            }
        return true;
    };
    EXPECT_TRUE(alike(shown(spinner), drawn(spinner, QColor(200, 40, 40))));
    EXPECT_TRUE(alike(shown(other), drawn(other, QColor(200, 40, 40)))) << "a kept frame, shared";
    spinner.setColor(QColor(30, 90, 220));
    EXPECT_TRUE(alike(shown(spinner), drawn(spinner, QColor(30, 90, 220))));
    // Only the first spinner changed colour, so the other must still show the old one. This also
    // proves that the comparison can fail.
    EXPECT_FALSE(alike(shown(spinner), shown(other)));
}
