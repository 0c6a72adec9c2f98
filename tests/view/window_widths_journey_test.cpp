// The window at the narrowest width of each layout class on the real program, in English
// and in Chinese: build/bin/monitor_session runs the application's own entry point under
// Xvfb from a clean profile with a grant of every page and the simulated BMS connected, and
// plays the widths journey (see benchmarks/monitor_session/widths_journey.h). Every page a
// user may open is reachable and visibly so at every width (the mobile strip's chevrons,
// Tab, the arrow keys and the wheel), and no page or panel shows a cut text; the journey
// itself fails naming every cut text. Screenshots of every view at the narrowest width in
// both themes stay in build/artifacts/window_widths/<language>/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
constexpr int kPages = 8;

struct Language {
    const char* code;
    const char* previous;
    const char* next;
};

// Every step of that name.
std::vector<const Json*> stepsNamed(const Json& steps, const char* name)
{
    std::vector<const Json*> found;
    for (const Json& step : steps)
        if (str(step, "step") == name)
            found.push_back(&step);
    return found;
}

bool allWhole(const Json& items)
{
    for (const Json& item : items)
        if (!item.value("whole", false))
            return false;
    return !items.empty();
}
} // namespace

TEST(WindowWidthsJourney, EveryPageReachableAndNoTextCutAtTheNarrowestWidthOfEachLayoutClass)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const Language languages[] = {{"en", "Previous pages", "More pages"}, {"zh", "前面的页面", "更多页面"}};
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code);
        const QString code = QString::fromLatin1(language.code);
        const QString artifacts = TestPaths::build("/artifacts/window_widths/") + code;
        QDir(artifacts).removeRecursively();
        QDir().mkpath(artifacts);
        const MonitorSessionRun run =
            runMonitorSession(QStringLiteral("widths"), artifacts, QStringLiteral("widths-%1.json").arg(code),
                              Json::object(), 300000, {}, {{QStringLiteral("LANGUAGE"), code}});
        // A cut text fails the journey, which names each with its view, width and language.
        ASSERT_TRUE(playedThrough(run)) << run.log.toStdString();
        const Json& steps = run.result["steps"];

        // The narrowest window: the mobile strip, wider than the window, with its chevrons.
        const std::vector<const Json*> windows = stepsNamed(steps, "window");
        ASSERT_EQ(windows.size(), 3u);
        EXPECT_EQ((*windows[0]).value("width", 0), 360);
        EXPECT_EQ(str(*windows[0], "layout"), "mobile");
        EXPECT_TRUE((*windows[0]).value("chevrons", false)) << "chips off screen without a sign";
        EXPECT_FALSE(allWhole((*windows[0])["items"])) << "the strip fits: the walk below proves nothing";
        // The rails show every page whole.
        EXPECT_EQ(str(*windows[1], "layout"), "tablet");
        EXPECT_EQ(str(*windows[2], "layout"), "desktop");
        for (const Json* window : {windows[1], windows[2]}) {
            EXPECT_EQ((*window)["items"].size(), std::size_t(kPages));
            EXPECT_TRUE(allWhole((*window)["items"])) << str(*window, "layout");
        }

        // The strip: "More pages" brings every chip whole into view and stops at the end,
        // the wheel turns it back, Tab and the arrow keys reach every chip and show it whole.
        const Json& strip = stepNamed(steps, "strip");
        EXPECT_EQ(str(strip, "previousTip"), language.previous);
        EXPECT_EQ(str(strip, "nextTip"), language.next);
        EXPECT_FALSE(strip.value("previousEnabledAtStart", true));
        EXPECT_EQ(strip.value("wholeByChevron", 0), kPages);
        EXPECT_FALSE(strip.value("nextEnabledAtEnd", true));
        EXPECT_TRUE(strip.value("previousEnabledAtEnd", false));
        EXPECT_TRUE(strip.value("wheelMoved", false));
        ASSERT_EQ(strip["tabs"].size(), std::size_t(kPages - 1));
        ASSERT_EQ(strip["arrows"].size(), std::size_t(kPages - 1));
        // Tab from the first chip reaches each of the others in order; Left goes back one by one.
        std::vector<std::string> chips{"navItem_monitor"};
        for (const Json& tab : strip["tabs"]) {
            EXPECT_EQ(str(tab, "focus").rfind("navItem_", 0), 0u) << "Tab left the strip after " << chips.back();
            EXPECT_TRUE(tab.value("whole", false)) << str(tab, "focus");
            chips.push_back(str(tab, "focus"));
        }
        for (std::size_t i = 0; i < strip["arrows"].size(); ++i) {
            const Json& arrow = strip["arrows"][i];
            EXPECT_EQ(str(arrow, "focus"), chips[chips.size() - 2 - i]);
            EXPECT_TRUE(arrow.value("whole", false)) << str(arrow, "focus");
        }

        // Every page and both panels: at the narrowest width in both themes, then at 700 and
        // 1200; the mobile window stays mobile with every page, the chosen chip in view.
        const std::vector<const Json*> pages = stepsNamed(steps, "page");
        ASSERT_EQ(pages.size(), std::size_t(4 * kPages));
        ASSERT_EQ(stepsNamed(steps, "panel").size(), 8u);
        for (const Json* page : pages) {
            const int width = page->value("width", 0);
            EXPECT_TRUE((*page)["cut"].empty()) << str(*page, "view") << " at " << width;
            if (width < 700) {
                EXPECT_LT(page->value("windowWidth", 0), 700) << str(*page, "view");
                EXPECT_TRUE(page->value("chipWhole", false)) << str(*page, "view");
                const QString shot = QStringLiteral("%1/page-%2-%3-%4-%5.png")
                                         .arg(artifacts, QString::fromStdString(str(*page, "view")), code)
                                         .arg(width)
                                         .arg(QString::fromStdString(str(*page, "theme")));
                EXPECT_TRUE(QFile::exists(shot)) << shot.toStdString();
            }
        }
    }
}
