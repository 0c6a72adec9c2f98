/*
 * Plays a trial session on the application's own window: signing in, looking at the signed-in
 * panel, visiting the catalogued pages and opening two administration pages. The parts are
 * coroutines that run() awaits one after the other, so each starts from the window its predecessor
 * left; the later ones need the granted features and a closed user panel. Within a part a press is
 * followed by a wait for a condition read from the live widgets, then by a screenshot, a report
 * entry or both. An exception from a wait ends the whole run before the report is finished.
 */
#include "trial_journey.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>

#include "appwrite/app_feature.h"
#include "appwrite/user_permissions.h"
#include "generated/app_localizations.h"
#include "session_robot.h"
#include "view/main_view.h"
#include "view/my_app.h"
#include "view/page_kind.h"
#include "view/pages/access/access_management_page.h"
#include "view/pages/cloud_config_page_view.h"
#include "view/app_with_providers.h"
#include "view/theme_provider.h"

using namespace session_robot;

namespace {
MainView* mainView() { return frame() ? frame()->findChild<MainView*>() : nullptr; }

// One instance per page class gives openAdministration() plain function pointers to keep in its
// table. Hidden instances do not count, so the negated result also serves to tell that the page
// has closed.
template <typename Page>
bool pageShown()
{
    for (Page* page : frame()->findChildren<Page*>())
        if (page->isVisible())
            return true;
    return false;
}
} // namespace

TrialJourney::TrialJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("trial.json")))
{
}

QCoro::Task<void> TrialJourney::run()
{
    // Creates the folder with its missing parents before the steps save pictures into it; a folder
    // that exists already is kept.
    QDir().mkpath(_folder);
    co_await signIn();
    co_await signedInPanel();
    co_await visitEveryPage();
    co_await openAdministration();
    _report.finish();
}

void TrialJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> TrialJourney::signIn()
{
    const std::function<bool()> granted = [] {
        const UserPermissions& p = UserPermissions::instance();
        // An open panel keeps the condition false even when the grant is complete, because the
        // next step opens the panel afresh from the header.
        if (!p.userId() || visibleWidget(QStringLiteral("adaptivePanel")) != nullptr)
            return false;
        for (AppFeature feature : allAppFeatures())
            if (!p.allows(feature))
                return false;
        return true;
    };
    co_await signInThroughUserPanel(granted, "the signed-in grant with every feature");
    // Dereferencing the user id relies on the wait above, whose condition stays false while there
    // is none.
    report({{"step", "signedIn"}, {"userId", text(*UserPermissions::instance().userId())}});
}

QCoro::Task<void> TrialJourney::signedInPanel()
{
    // The signed-in account in the user panel, in both languages and both themes: where no
    // keychain answers (as on a machine without a desktop session), it says the sign-in is
    // kept for this run only.
    const QString started = AppLocalizations::current().localeName();
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    // Two languages and two themes make four pictures, from signed-in-en-light.png to
    // signed-in-zh-dark.png, but only one report entry per language.
    for (const char* language : {"en", "zh"}) {
        useLanguage(QString::fromLatin1(language));
        Json step = {{"step", "signedInPanel"}, {"language", language}};
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            theme.toggleTheme(mode);
            co_await themeSettled();
            co_await pressWhenShown(QStringLiteral("headerUserButton"), "the header's user button");
            const std::function<bool()> shown = [] { return visibleWidget(QStringLiteral("userCard")) != nullptr; };
            co_await expect(shown, "the signed-in account in the user panel");
            // The notice may be absent: the cast then yields null and an empty text is recorded.
            // Both themes write the same key, so the entry keeps what the dark pass read.
            auto* notice = qobject_cast<QLabel*>(visibleWidget(QStringLiteral("userSignInThisRunOnly")));
            step["notice"] = text(notice ? notice->text() : QString());
            const QString file = QStringLiteral("signed-in-%1-%2.png")
                                     .arg(QLatin1String(language), mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            saveWindow(QDir(_folder).filePath(file));
            co_await pressWhenShown(QStringLiteral("adaptivePanelClose"), "the user panel's close button");
            // The panel must be gone before the next pass, or that pass could take the old panel
            // for the one it opens.
            const std::function<bool()> closed = [] { return visibleWidget(QStringLiteral("adaptivePanel")) == nullptr; };
            co_await expect(closed, "the user panel to close");
        }
        report(step);
    }
    // The language goes back to the one in use at the start, while the theme becomes light
    // whatever it was before.
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
    useLanguage(started);
}

QCoro::Task<void> TrialJourney::visitEveryPage()
{
    for (const PageDestination& destination : PageCatalog::all()) {
        const PageKind kind = destination.kind;
        const QString name = PageCatalog::name(kind);
        co_await pressWhenShown(QStringLiteral("navItem_") + name, "a page in the navigation");
        // Being visible is not enough: the current page must also be the one that belongs to this
        // kind, so the page shown before the press cannot pass.
        const std::function<bool()> shown = [kind] {
            MainView* view = mainView();
            return view && view->currentPage() && view->currentPage() == view->pageOf(kind) &&
                view->currentPage()->isVisible();
        };
        co_await expect(shown, "the page to show");
        // The wait proves only that the page is visible; the fixed pause gives it time to fill and
        // paint before the picture.
        co_await sleepFor(Millis(600));
        saveWindow(QDir(_folder).filePath(QStringLiteral("page-%1.png").arg(name)));
        report({{"step", "page"}, {"page", text(name)}, {"title", text(destination.title)}});
    }
}

QCoro::Task<void> TrialJourney::openAdministration()
{
    const struct {
        const char* button;
        const char* name;
        bool (*shown)();
        const char* back;
    } pages[] = {{"manageCloudConfigsButton", "cloudConfigurations", &pageShown<CloudConfigPageView>, "pageBack"},
                 {"accessManagementButton", "permissionManagement", &pageShown<AccessManagementPage>, "accessBack"}};
    for (const auto& page : pages) {
        co_await pressWhenShown(QStringLiteral("headerUserButton"), "the header's user button");
        co_await pressWhenShown(QString::fromLatin1(page.button), "an administration button of the user panel");
        const std::function<bool()> shown = page.shown;
        co_await expect(shown, "the administration page");
        co_await sleepFor(Millis(800));
        saveWindow(QDir(_folder).filePath(QStringLiteral("page-%1.png").arg(QLatin1String(page.name))));
        report({{"step", "page"}, {"page", page.name}});
        // Leaving takes two presses: the back control closes the page, then the panel's own button
        // closes the panel, so that the next pass can start from the header again.
        co_await pressWhenShown(QString::fromLatin1(page.back), "the page's back control");
        const std::function<bool()> gone = [shown] { return !shown(); };
        co_await expect(gone, "the page to close");
        co_await pressWhenShown(QStringLiteral("adaptivePanelClose"), "the user panel's close button");
        const std::function<bool()> closed = [] { return visibleWidget(QStringLiteral("adaptivePanel")) == nullptr; };
        co_await expect(closed, "the user panel to close");
    }
}

void TrialJourney::report(Json step) { _report.add(std::move(step)); }
