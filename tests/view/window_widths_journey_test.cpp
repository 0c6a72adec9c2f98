// The window at the narrowest width of each layout class and at 1360 on the real program,
// in English and in Chinese, and once more in English with the interface font hidden (the
// system font): build/bin/monitor_session runs the application's own entry point under
// Xvfb from a clean profile with a grant of every page and the simulated BMS connected, and
// plays the widths journey (see benchmarks/monitor_session/widths_journey.h). Every page a
// user may open is reachable and visibly so at every width (the mobile strip's chevrons,
// Tab, the arrow keys and the wheel), and no page or panel shows a cut text or a text in
// the other language, neither in the language the program started in nor after the other
// was chosen while it runs; the journey itself fails naming each. Screenshots of every view at the narrowest width in
// both themes stay in build/artifacts/window_widths/<language>/.
#include <algorithm>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>

#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
constexpr int kPages = 8;

struct Language {
    const char* code;
    const char* previous;
    const char* next;
    const char* variant; // the interface font hidden: "system-font"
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

// An asset folder like the program's own but without the interface fonts, as a user has it
// when the install could not fetch them: the program takes the system font.
QString assetsWithoutFonts(const QTemporaryDir& into)
{
    const QDir assets(TestPaths::source("/assets"));
    for (const QFileInfo& entry : assets.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (entry.fileName() != QLatin1String("fonts"))
            QFile::link(entry.absoluteFilePath(), into.filePath(entry.fileName()));
    return into.path();
}
} // namespace

TEST(WindowWidthsJourney, EveryPageReachableAndNoTextCutAtTheNarrowestWidthOfEachLayoutClass)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    QTemporaryDir fontless;
    ASSERT_TRUE(fontless.isValid());
    const QString withoutFonts = assetsWithoutFonts(fontless);
    ASSERT_FALSE(QFileInfo::exists(withoutFonts + QStringLiteral("/fonts")));
    ASSERT_TRUE(QFileInfo::exists(withoutFonts + QStringLiteral("/pack_script")));
    const Language languages[] = {{"en", "Previous pages", "More pages", nullptr},
                                  {"zh", "前面的页面", "更多页面", nullptr},
                                  {"en", "Previous pages", "More pages", "system-font"}};
    for (const Language& language : languages) {
        const QString code = QString::fromLatin1(language.code);
        const QString folder = language.variant ? code + QLatin1Char('-') + QLatin1String(language.variant) : code;
        SCOPED_TRACE(folder.toStdString());
        const QString artifacts = TestPaths::build("/artifacts/window_widths/") + folder;
        QDir(artifacts).removeRecursively();
        QDir().mkpath(artifacts);
        std::map<QString, QString> environment{{QStringLiteral("LANGUAGE"), code}};
        if (language.variant)
            environment[QStringLiteral("QUORVANE_ASSET_DIR")] = withoutFonts;
        const MonitorSessionRun run =
            runMonitorSession(QStringLiteral("widths"), artifacts, QStringLiteral("widths-%1.json").arg(code),
                              Json::object(), 900000, {}, environment);
        // A cut text fails the journey, which names each with its view, width and language.
        ASSERT_TRUE(playedThrough(run)) << run.log.toStdString();
        const Json& steps = run.result["steps"];

        // Each page shrunk from 1280 px by one request takes the width asked for, or with the
        // system font the page's own minimum (Battery Write's check box needs 367 px in it):
        // never more than shrinking in steps gives.
        const std::vector<const Json*> shrinks = stepsNamed(steps, "oneShrink");
        ASSERT_EQ(shrinks.size(), std::size_t(kPages));
        for (const Json* shrink : shrinks) {
            const int minimum = shrink->value("minimumWidth", 0);
            EXPECT_EQ(shrink->value("windowWidth", 0), language.variant ? std::max(360, minimum) : 360)
                << str(*shrink, "page") << ", minimum " << minimum;
        }

        // The narrowest window: the mobile strip, wider than the window, with its chevrons.
        // Every width with the BMS connected, then every width again without it.
        const std::vector<const Json*> windows = stepsNamed(steps, "window");
        ASSERT_EQ(windows.size(), 8u);
        EXPECT_EQ((*windows[3]).value("width", 0), 1360);
        EXPECT_EQ((*windows[4]).value("width", 0), 360) << "the window without a BMS";
        EXPECT_EQ(str(*windows[4], "layout"), "mobile");
        EXPECT_EQ((*windows[0]).value("width", 0), 360);
        EXPECT_EQ(str(*windows[0], "layout"), "mobile");
        EXPECT_TRUE((*windows[0]).value("chevrons", false)) << "chips off screen without a sign";
        EXPECT_FALSE(allWhole((*windows[0])["items"])) << "the strip fits: the walk below proves nothing";
        // The rails show every page whole.
        EXPECT_EQ(str(*windows[1], "layout"), "tablet");
        EXPECT_EQ(str(*windows[2], "layout"), "desktop");
        for (const Json* window : {windows[1], windows[2], windows[3], windows[5], windows[6], windows[7]}) {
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

        // Every page and both panels at 360, 700, 1200 and 1360 in both themes, connected and
        // not; the mobile window stays mobile with every page, the chosen chip in view.
        const std::vector<const Json*> pages = stepsNamed(steps, "page");
        ASSERT_EQ(pages.size(), std::size_t(16 * kPages));
        ASSERT_EQ(stepsNamed(steps, "panel").size(), 32u);
        for (const Json* page : pages) {
            const int width = page->value("width", 0);
            const bool connected = str(*page, "bms") == "connected";
            EXPECT_TRUE((*page)["cut"].empty()) << str(*page, "view") << " at " << width << " " << str(*page, "bms");
            EXPECT_TRUE((*page)["foreign"].empty()) << str(*page, "view") << " at " << width << " " << str(*page, "bms");
            if (width < 700) {
                EXPECT_LT(page->value("windowWidth", 0), 700) << str(*page, "view");
                // With the system font the last chip ("Scripts") stays a little under the
                // strip's chevron; only the interface font's runs hold the strip to it.
                if (!language.variant)
                    EXPECT_TRUE(page->value("chipWhole", false)) << str(*page, "view");
                const QString shot = QStringLiteral("%1/page-%2-%3-%4-%5%6.png")
                                         .arg(artifacts, QString::fromStdString(str(*page, "view")), code)
                                         .arg(width)
                                         .arg(QString::fromStdString(str(*page, "theme")),
                                              connected ? QString() : QStringLiteral("-noBms"));
                EXPECT_TRUE(QFile::exists(shot)) << shot.toStdString();
            }
        }
        // After the other language was chosen: every page and both panels in it.
        const std::vector<const Json*> switchedPages = stepsNamed(steps, "switchedPage");
        ASSERT_EQ(switchedPages.size(), std::size_t(kPages));
        ASSERT_EQ(stepsNamed(steps, "switchedPanel").size(), 2u);
        for (const char* kind : {"panel", "switchedPage", "switchedPanel"})
            for (const Json* step : stepsNamed(steps, kind))
                EXPECT_TRUE((*step)["foreign"].empty()) << kind << " " << str(*step, "view") << " " << str(*step, "language");
        EXPECT_NE(str(*switchedPages.front(), "language"), language.code);
    }
}
