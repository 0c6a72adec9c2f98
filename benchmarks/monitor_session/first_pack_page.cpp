#include "first_pack_page.h"

#include <QAbstractButton>
#include <QElapsedTimer>

#include "../process_figures.h"
#include "session_robot.h"
#include "stall_watch.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/script/script_view.h"
#include "view/widgets/app_progress_bar.h"
#include "view_model/script_view_model.h"

using namespace session_robot;


QCoro::Task<Json> measureFirstPackPage()
{
    // The Scripts page may make the web engine ready when it first shows (see
    // PackWebPage::Prewarm): how long the window stands still meanwhile, up to the press.
    QObject watchContext;
    StallWatch scriptsPage(watchContext);
    co_await pressWhenShown(QStringLiteral("navItem_script"), "the Scripts tab in the navigation");
    const std::function<bool()> shown = [] {
        const auto* page = frame()->findChild<ScriptView*>();
        return page && page->isVisible();
    };
    co_await expect(shown, "the Scripts page");
    // The page has drawn and the loop is idle again before the press.
    co_await sleepFor(Millis(1000));
    const qint64 scriptsPageStall = scriptsPage.stop();
    const bool glDriverWithScriptsPage = process_figures::glDriverLoaded();
    ScriptView* page = frame()->findChild<ScriptView*>();
    ScriptViewModel& model = AppWithProviders::of(frame()).read<ScriptViewModel>();
    QElapsedTimer clock;
    qint64 readyMs = -1;
    QObject context;
    QObject::connect(&model, &ScriptViewModel::changed, &context, [&] {
        if (readyMs < 0 && model.ready())
            readyMs = clock.elapsed();
    });
    qint64 progressMs = -1;
    FirstPaintWatch progress(page->progressBar(), [&] { progressMs = clock.elapsed(); });
    // How long the page stood still meanwhile.
    clock.start();
    StallWatch packPage(context);
    click(page->button(QStringLiteral("pack-example")), "the example button");
    const std::function<bool()> ready = [&readyMs] { return readyMs >= 0; };
    co_await expect(ready, "the example pack to report ready", kPageLimit);
    const qint64 longestStall = packPage.stop();
    co_return Json{{"exampleToReadyMs", readyMs},
                   {"scriptsPageStallMs", scriptsPageStall},
                   {"glDriverWithScriptsPage", glDriverWithScriptsPage},
                   {"exampleToProgressFrameMs", progressMs},
                   {"longestUiStallMs", longestStall},
                   {"rssAfterPackKb", process_figures::statusKb("VmRSS:")},
                   {"treeRssAfterPackKb", process_figures::treeRssKb()}};
}
