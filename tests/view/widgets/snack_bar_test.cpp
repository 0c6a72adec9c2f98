/*
 * Checks the life of a snack bar: where it appears, what replaces it, when it closes and how it
 * shows long text and the theme's colours. A widget with an AppSnackBarHost is an area for bars,
 * and showAppSnackBar puts a bar into the area its widget belongs to. Time comes from a virtual
 * clock that the tests advance by hand, so durations are checked to the millisecond without
 * waiting. A closed bar may be hidden or already deleted, so tests that close one hold it in a
 * QPointer and accept either.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QTest>

#include "support/virtual_clock.h"
#include "view/app_theme.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_snack_bar.h"

namespace {
class SnackBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layout test calculates with this width of 1000. The window is shown before any bar
        // is made, since isVisible() is false for a widget whose window is hidden.
        window.resize(1000, 700);
        content = new QWidget(&window);
        content->setGeometry(window.rect());
        new AppSnackBarHost(content);
        window.show();
    }
    QList<AppSnackBar*> visibleBars() const
    {
        QList<AppSnackBar*> out;
        // Filters by visibility because a bar that was replaced may still exist as a hidden child.
        for (auto* bar : window.findChildren<AppSnackBar*>())
            if (bar->isVisible())
                out << bar;
        return out;
    }

    // Declared before the window, so it is constructed first and destroyed last: the widgets live
    // entirely under the virtual clock.
    ScopedVirtualClock vc;
    QWidget window;
    QWidget* content = nullptr;
};
} // namespace

TEST_F(SnackBarTest, ANewBarReplacesTheShownOneAtOnce)
{
    showAppSnackBar(content, QStringLiteral("first"), AppFeedbackTone::info);
    AppSnackBar* second = showAppSnackBar(content, QStringLiteral("second"), AppFeedbackTone::danger);
    const auto bars = visibleBars();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars.front(), second);
    EXPECT_EQ(second->message(), QStringLiteral("second"));
    EXPECT_EQ(AppSnackBarHost::of(content).current(), second);
}

TEST_F(SnackBarTest, BarsWithoutAUsableActionCloseAfterTheirTonesDuration)
{
    struct Case {
        AppFeedbackTone tone;
        int seconds;
        std::optional<QString> label;
        bool hasCloseButton;
    };
    const Case cases[] = {
        {AppFeedbackTone::info, 4, std::nullopt, true},
        {AppFeedbackTone::success, 4, std::nullopt, true},
        {AppFeedbackTone::warning, 6, std::nullopt, true},
        {AppFeedbackTone::danger, 7, std::nullopt, true},
        // A label without an operation: no close button, and it still closes by itself.
        {AppFeedbackTone::danger, 7, QStringLiteral("Retry"), false},
    };
    for (const Case& c : cases) {
        // The null operation is what makes the action unusable. With a label the action button is
        // still there, but it does not keep the bar open.
        QPointer<AppSnackBar> bar = showAppSnackBar(content, QStringLiteral("message"), c.tone, {c.label, nullptr});
        EXPECT_EQ(bar->closeButton() != nullptr, c.hasCloseButton);
        EXPECT_EQ(bar->actionButton() != nullptr, c.label.has_value());
        // Stops one millisecond short of the limit, then steps onto it: for 4 seconds the bar is
        // visible at 3999 ms and gone at 4000 ms.
        vc.clock.advance(Millis(c.seconds * 1000 - 1));
        EXPECT_TRUE(bar && bar->isVisible()) << c.seconds;
        vc.clock.advance(Millis(1));
        EXPECT_TRUE(!bar || !bar->isVisible()) << c.seconds;
    }
}

TEST_F(SnackBarTest, ABarWithAnActionStaysUntilUsed)
{
    int used = 0;
    QPointer<AppSnackBar> bar = showAppSnackBar(content, QStringLiteral("Upload failed"), AppFeedbackTone::danger,
                                                {QStringLiteral("Retry"), [&used] { ++used; }});
    EXPECT_EQ(bar->closeButton(), nullptr);
    // Two minutes is far beyond the 7 seconds a danger bar gets without a usable action, so the
    // operation must have held off the timed close.
    vc.clock.advance(Millis(120000));
    ASSERT_TRUE(bar && bar->isVisible());
    QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
    EXPECT_EQ(used, 1);
    EXPECT_TRUE(!bar || !bar->isVisible());
}

TEST_F(SnackBarTest, TheCloseButtonDismisses)
{
    QPointer<AppSnackBar> bar = showAppSnackBar(content, QStringLiteral("Saved"), AppFeedbackTone::success);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(!bar || !bar->isVisible());
}

// A message that names files wraps over several lines; one longer still is cut after the
// last line with its whole text in the tooltip.
TEST_F(SnackBarTest, LongMessagesAreCutAfterTheirLastLineAsPlainTextAndWholeInTheTooltip)
{
    QStringList lines;
    for (int i = 1; i <= AppSnackBar::kMaxLines; ++i)
        lines << QStringLiteral("<b>line %1</b>").arg(i);
    // Exactly kMaxLines short lines: the largest message that fits, so neither an ellipsis nor a
    // tooltip may appear. The two lines added below push it over the limit.
    AppSnackBar* fits = showAppSnackBar(content, lines.join(QLatin1Char('\n')), AppFeedbackTone::info);
    EXPECT_EQ(fits->messageLabel()->linesForWidth(fits->messageLabel()->width()).size(), AppSnackBar::kMaxLines);
    EXPECT_FALSE(fits->messageLabel()->isElidedAt(fits->messageLabel()->width()));
    EXPECT_EQ(fits->messageLabel()->toolTip(), QString()) << "nothing more to show";

    lines << QStringLiteral("one more") << QStringLiteral("and another");
    const QString message = lines.join(QLatin1Char('\n'));
    AppSnackBar* bar = showAppSnackBar(content, message, AppFeedbackTone::info);
    const int width = bar->messageLabel()->width();
    const QStringList shown = bar->messageLabel()->linesForWidth(width);
    // An ASSERT, since the checks below index into the list and read its last entry.
    ASSERT_EQ(shown.size(), AppSnackBar::kMaxLines);
    EXPECT_EQ(shown[0], QStringLiteral("<b>line 1</b>")); // markup stays text
    EXPECT_TRUE(shown.back().endsWith(QChar(0x2026)));
    EXPECT_TRUE(bar->messageLabel()->isElidedAt(width));
    EXPECT_EQ(bar->messageLabel()->toolTip(), message);
    EXPECT_EQ(bar->height(), bar->layout()->heightForWidth(bar->width())) << "every line shown in full";
}

TEST_F(SnackBarTest, WidthFollowsTheLayoutClass)
{
    AppSnackBar* bar = showAppSnackBar(content, QStringLiteral("wide"), AppFeedbackTone::info);
    EXPECT_EQ(bar->width(), 560);
    EXPECT_EQ(bar->x(), (1000 - 560) / 2);
    window.resize(500, 700);
    // The content is in no layout, so resizing the window does not resize it. The bar already on
    // screen must follow this change: 12 pixels are left on each side, giving a width of 476.
    // QRect::bottom() is the last row inside, hence the extra 1 in 687.
    content->setGeometry(window.rect());
    EXPECT_EQ(bar->x(), 12);
    EXPECT_EQ(bar->width(), 500 - 24);
    EXPECT_EQ(bar->geometry().bottom(), 700 - 12 - 1);
}

TEST_F(SnackBarTest, APanelWithItsOwnAreaGetsTheBarsOfItsContent)
{
    auto* panel = new QWidget(content);
    panel->setGeometry(100, 100, 600, 400);
    new AppSnackBarHost(panel);
    auto* field = new QWidget(panel);
    panel->show();
    // The field has no host of its own, so its bar goes to the panel around it and not to the
    // content further out.
    AppSnackBar* inPanel = showAppSnackBar(field, QStringLiteral("inside"), AppFeedbackTone::warning);
    EXPECT_EQ(inPanel->parentWidget(), panel);
    AppSnackBar* outside = showAppSnackBar(content, QStringLiteral("outside"), AppFeedbackTone::info);
    EXPECT_EQ(outside->parentWidget(), content);
    EXPECT_TRUE(inPanel->isVisible()); // one bar per area
}

TEST_F(SnackBarTest, TheActionKeepsTheToneColourOfTheThemeInEffect)
{
    AppSnackBar* bar = showAppSnackBar(content, QStringLiteral("Offer"), AppFeedbackTone::warning,
                                       {QStringLiteral("Update"), [] {}});
    EXPECT_TRUE(bar->actionButton()->styleSheet().contains(AppTheme::lightTheme().colors.warning.name()));
    AppTheme::apply(AppTheme::darkTheme());
    // Lets events posted by the theme change arrive before the style sheet is read again.
    QApplication::processEvents();
    EXPECT_TRUE(bar->actionButton()->styleSheet().contains(AppTheme::darkTheme().colors.warning.name()));
    // The theme applies to the whole process, so the light one is put back for the tests that
    // follow.
    AppTheme::apply(AppTheme::lightTheme());
}
