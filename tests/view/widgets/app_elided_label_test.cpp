// The elided label breaks its text into lines once per width: a layout pass asks the
// height of every label several times, and a page of many labels must not break the same
// text again on each. A new text, font, weight or line limit breaks it again, and what the
// cache answers is what a fresh break gives.
#include <gtest/gtest.h>

#include <functional>

#include <QVBoxLayout>
#include <QWidget>

#include "view/widgets/app_elided_label.h"

namespace {
// Long enough to need several lines at the narrow widths used below, so a line limit has something
// to cut.
const QString kSentence = QStringLiteral("The pack reported a cell voltage above its limit during the last charge");
} // namespace

// One label goes through all the steps, and each step is judged by how far it moves the label's
// shapings() counter. What an earlier step left in the cache is therefore part of the next step's
// starting point.
TEST(AppElidedLabelTest, BreaksItsTextOncePerWidthTextAndFont)
{
    AppElidedLabel label(kSentence);
    label.setMaxLines(3);
    struct Step {
        const char* what;
        std::function<void()> act;
        int shapingsAdded;
    };
    // The order matters: "back to the first width" expects 0 only because 200 and 120 were both
    // broken before it, which also shows that a second width does not push out the first.
    const Step steps[] = {
        {"first height at 200", [&] { label.heightForWidth(200); }, 1},
        {"the same width again, lines and elision", [&] {
             label.heightForWidth(200);
             label.linesForWidth(200);
             label.isElidedAt(200);
         }, 0},
        {"another width", [&] { label.heightForWidth(120); }, 1},
        {"back to the first width", [&] { label.heightForWidth(200); }, 0},
        {"the same text set again", [&] {
             label.setText(kSentence);
             label.heightForWidth(200);
         }, 0},
        {"a new text", [&] {
             // Both widths are asked again, so the 2 proves that the new text dropped the cached
             // lines of each, not just those of the width asked last.
             label.setText(kSentence + QStringLiteral(" and again"));
             label.heightForWidth(200);
             label.heightForWidth(120);
         }, 2},
        {"bold", [&] {
             label.setBold(true);
             label.heightForWidth(200);
         }, 1},
        {"the same line limit", [&] {
             // The limit is still the 3 set before the table, so setting it again must leave the
             // cache alone.
             label.setMaxLines(3);
             label.heightForWidth(200);
         }, 0},
        {"another line limit", [&] {
             label.setMaxLines(1);
             label.heightForWidth(200);
         }, 1},
        {"a larger font", [&] {
             QFont f = label.font();
             f.setPointSizeF(f.pointSizeF() + 4);
             label.setFont(f);
             label.heightForWidth(200);
             label.sizeHint();
         }, 2},  // 200 and the width of the size hint
    };
    for (const Step& step : steps) {
        // Read before each step, so the expected numbers are per step and not running totals.
        const int before = label.shapings();
        step.act();
        EXPECT_EQ(label.shapings() - before, step.shapingsAdded) << step.what;
    }
}

TEST(AppElidedLabelTest, TheCachedLinesAreThoseOfAFreshBreak)
{
    AppElidedLabel label(kSentence + QStringLiteral("\nA second paragraph\nA third"));
    label.setMaxLines(2);
    label.setBold(true);
    QFont bold = label.font();
    // The label's setBold(true) has to match this weight: the fresh break and the line spacing
    // below are measured with this font, and another weight would give other line widths.
    bold.setWeight(QFont::DemiBold);
    // 80 comes twice, the second time after three other widths, so an answer kept for one width
    // and given for another would show.
    for (int width : {80, 160, 400, 2000, 80}) {
        SCOPED_TRACE(width);
        const AppElidedLabel::Shaped fresh = AppElidedLabel::shape(label.text(), bold, width, 2);
        EXPECT_EQ(label.linesForWidth(width), fresh.lines);
        EXPECT_EQ(label.isElidedAt(width), fresh.elided);
        EXPECT_EQ(label.heightForWidth(width), int(fresh.lines.size()) * QFontMetrics(bold).lineSpacing());
    }
    // Width is no help here: the text has three paragraphs and the limit is two lines, so it stays
    // elided even where each paragraph fits on one line.
    EXPECT_TRUE(label.isElidedAt(2000)) << "the third paragraph is left out of two lines";
    EXPECT_EQ(label.linesForWidth(2000).size(), 2);
}

TEST(AppElidedLabelTest, LayoutPassesAtOneWidthBreakTheTextOnce)
{
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* label = new AppElidedLabel(kSentence);
    label->setMaxLines(4);
    column->addWidget(label);
    column->addWidget(new AppElidedLabel(QStringLiteral("Below")));
    page.resize(300, 400);
    page.show();
    column->activate();
    // Taken after the first layout, because showing the page may itself ask for several widths;
    // from here on only the growth counts.
    const int settled = label->shapings();
    for (int i = 0; i < 5; ++i) {
        // Tells the layout that its stored size hints are out of date; invalidate() and activate()
        // then force a full pass at once, without waiting for the event loop.
        label->updateGeometry();
        column->invalidate();
        column->activate();
        page.update();
    }
    EXPECT_EQ(label->shapings(), settled) << "no new width, no new break";
    page.resize(200, 400);
    column->activate();
    // Only growth is checked, since the layout decides how many widths it asks for on the way to
    // the new size.
    EXPECT_GT(label->shapings(), settled);
}
