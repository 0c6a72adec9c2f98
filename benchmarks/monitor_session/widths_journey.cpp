/*
 * Walks the pages and two panels of the running application at several window widths, in both
 * themes, with and without a BMS and once in the other language, to find cut texts and texts in
 * the wrong language. narrowTo(), resizeTo() and settle() bring the window to a known, resting
 * size; visitPages() and visitPanel() then show a view and call check(), which scans the window
 * and collects faults. Faults do not stop the walk: run() throws them together at the end. _state
 * and _language label the findings, so they must change together with the application.
 */
#include "widths_journey.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "appwrite/app_feature.h"
#include "model/bms_model/bms_model.h"
#include "generated/app_localizations.h"
#include "session_robot.h"
#include "text_fit.h"
#include "text_language.h"
#include "view/app_with_providers.h"
#include "view/main_view.h"
#include "view/my_app.h"
#include "view/page_kind.h"
#include "view/pages/cloud_config_page_view.h"
#include "view/pages/device_page.h"
#include "view/pages/records/pack_records_view.h"
#include "view/theme_provider.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/main_navigation.h"
#include "view/widgets/user_info_panel.h"
#include "view_model/menu_view_model.h"

using namespace session_robot;

namespace {
// The narrowest width of each layout class: mobile from the window's own minimum on.
constexpr int kWidths[] = {MainView::kNarrowestWidth, 700, 1200, 1360};
constexpr int kHeight = 900;

MainView* mainView() { return frame() ? frame()->findChild<MainView*>() : nullptr; }

// Throws instead of returning null, so callers can use the reference directly. Its parts can still
// be null, such as strip() in a layout without a page strip.
MainNavigation& navigation()
{
    MainView* view = mainView();
    if (!view)
        throw std::runtime_error("no main view");
    return *view->navigation();
}

const char* layoutName(ResponsiveLayout layout)
{
    switch (layout) {
    case ResponsiveLayout::mobile:
        return "mobile";
    case ResponsiveLayout::tablet:
        return "tablet";
    case ResponsiveLayout::desktop:
        break;
    }
    return "desktop";
}

// The part of w the window shows, in window coordinates, clipped by every widget that holds it.
QRect shownPart(const QWidget* w)
{
    QRect seen(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        seen = seen.intersected(QRect(p->mapTo(p->window(), QPoint(0, 0)), p->size()));
        // A window can have a parent widget of its own, but that parent lies in another window,
        // whose coordinates and edges do not apply here.
        if (p->isWindow())
            break;
    }
    return seen;
}

// Comparing sizes is enough, because intersecting can only shrink the box. A chip 100 px wide that
// starts at x = 650 in a viewport ending at x = 700 keeps 50 px and is not whole.
bool wholeInView(const QWidget* w) { return w->isVisible() && shownPart(w).size() == w->size(); }

// Delivers the press and the release directly, without the event queue, so the target has handled
// both when this returns.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = {})
{
    if (!target)
        throw std::runtime_error("nothing has the keyboard focus");
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    // The press may have moved the focus, as Tab does, so the release goes to the widget that has
    // it now, as with a real keyboard. With no focus left, the first target gets it.
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : target, &up);
}

// The strip at rest: no scroll runs or waits for the next frame.
QCoro::Task<void> stripSettled()
{
    const std::function<bool()> still = [] { return !navigation().scrolling(); };
    co_await expect(still, "the page strip to come to rest");
}

// A shown page or list with a rebuild queued for a later turn.
bool rebuildPending(const QWidget* root)
{
    // Only visible pages and lists count here and below; a hidden one with work still queued must
    // not hold up the wait in settle().
    for (const DevicePage* page : root->findChildren<DevicePage*>())
        if (page->isVisible() && page->refreshPending())
            return true;
    for (const CloudConfigPageView* page : root->findChildren<CloudConfigPageView*>())
        if (page->isVisible() && page->rebuildPending())
            return true;
    for (const PackRecordsView* view : root->findChildren<PackRecordsView*>())
        if (view->isVisible() && view->rebuildPending())
            return true;
    return false;
}

// Where every shown widget of the window sits.
QList<QRect> shownGeometries(const QWidget* window)
{
    // The list follows the order of the object tree. Two lists are equal only when they hold the
    // same number of visible widgets in the same places, so a widget that appears or vanishes
    // counts as movement too.
    QList<QRect> geometries;
    for (const QWidget* w : window->findChildren<QWidget*>())
        if (w->isVisible())
            geometries << QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    return geometries;
}

QString focusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

QCoro::Task<void> pageShown(PageKind kind)
{
    const std::function<bool()> shown = [kind] {
        MainView* view = mainView();
        // The current page must be the one of the asked kind; right after a press the page before
        // it may still be current.
        if (!view || !view->currentPage() || view->currentPage() != view->pageOf(kind) || !view->currentPage()->isVisible())
            return false;
        // The page's model started: its loading state has given way to the page.
        for (QWidget* w : view->currentPage()->findChildren<QWidget*>(QStringLiteral("appLoadingState")))
            if (w->isVisible())
                return false;
        return true;
    };
    co_await expect(shown, "the page to show");
}
} // namespace

// The report's name is built from _language, so that member must be declared before _report:
// members are initialised in the order of their declaration. The name keeps the starting language,
// as in widths-en.json, even after run() switches to the other one.
WidthsJourney::WidthsJourney(QString folder)
    : _folder(std::move(folder)),
      _language(AppLocalizations::current().localeName()),
      _report(QDir(_folder).filePath(QStringLiteral("widths-%1.json").arg(_language)))
{
}

// Takes the ids from allAppFeatures(), so a feature added there is part of the grant without a
// change here.
void WidthsJourney::seedCachedGrant()
{
    QStringList features;
    for (AppFeature feature : allAppFeatures())
        features << featureId(feature);
    seedGuestGrant(features);
}

void WidthsJourney::fail(const QString& why) { _report.fail(why); }

// Appended to picture names. The connected state adds nothing and another one is added as in
// "-noBms", so the second walk does not overwrite the pictures of the first.
QString WidthsJourney::stateSuffix() const
{
    return _state == QLatin1String("connected") ? QString() : QStringLiteral("-") + _state;
}

QCoro::Task<void> WidthsJourney::settle()
{
    // Pages and panels show what they rebuild a turn or more later, through queued rebuilds
    // and their layouts' queued requests: at rest once nothing is queued and no widget moved
    // between two looks.
    auto last = std::make_shared<std::optional<QList<QRect>>>();
    // The previous look is held through a shared pointer, so it lasts from one poll to the next
    // and copies of this function all see the same one.
    const std::function<bool()> still = [last] {
        // Delivers the layout requests queued for all widgets now, so that the geometries below
        // are read after those layouts and not before them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        MyApp* window = frame();
        if (!window || rebuildPending(window)) {
            // Forgets the previous look: after a rebuild the window has to be seen unchanged twice
            // anew, since a look from before it could match by chance.
            last->reset();
            return false;
        }
        QList<QRect> now = shownGeometries(window);
        // The first look has nothing to compare with and never counts as the same, so at least two
        // polls are needed.
        const bool same = *last && **last == now;
        *last = std::move(now);
        return same;
    };
    co_await expect(still, "the window to come to rest");
}

// The view's name is only a label: both scans cover the whole window. A cut text in the header is
// thus reported again under each view and width at which it is cut.
void WidthsJourney::check(const QString& view, int width, Json step)
{
    const QList<text_fit::CutText> cuts = text_fit::cutTexts(frame());
    step["view"] = text(view);
    step["bms"] = text(_state);
    step["width"] = width;
    step["windowWidth"] = frame()->width();
    step["language"] = text(_language);
    step["cut"] = text_fit::toJson(cuts);
    // The language judged against is the member, not the application's current setting, so the two
    // have to agree when this runs.
    const QList<text_language::ForeignText> foreign = text_language::foreignTexts(frame(), _language == QLatin1String("zh"));
    step["foreign"] = text_language::toJson(foreign);
    for (const text_language::ForeignText& t : foreign) {
        const QString line = QStringLiteral("%1 (%2): %3 \"%4\"").arg(view, _language, t.object, t.text);
        // These lines hold neither width nor theme, so the same text met again at another width
        // would repeat exactly; it is kept once. Cut lines name width, theme and state and are all
        // kept.
        if (!_foreignLines.contains(line))
            _foreignLines << line;
    }
    // Placeholders are filled by number, not by position: view and width take %1 and %2, the next
    // call takes %3 to %6, the four sizes %7 to %10, and the last call puts theme and state into
    // %11 and %12, near the front of the line. A step without a theme leaves that place empty.
    for (const text_fit::CutText& cut : cuts)
        _cutLines << QStringLiteral("%1 at %2 px (%3, %11, %12): %4 \"%5\" %6 (%7x%8, needs %9x%10)")
                         .arg(view)
                         .arg(width)
                         .arg(_language, cut.object, cut.text, cut.why)
                         .arg(cut.width)
                         .arg(cut.height)
                         .arg(cut.neededWidth)
                         .arg(cut.neededHeight)
                         .arg(QString::fromStdString(step.value("theme", std::string())), _state);
    // Comes last because the lines above still read the theme from the step, which is given away
    // here.
    _report.add(std::move(step));
}

QCoro::Task<void> WidthsJourney::run()
{
    QDir().mkpath(_folder);
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible() && mainView(); };
    co_await expect(shown, "the application window");
    co_await agreeToBothConsents();
    co_await connectSimulatedBms();
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();

    // Runs before the first resizeTo(), because it needs the wide window and leaves it at 1280 px
    // on the first page.
    co_await shrinkEachPageInOneStep();
    // The narrowest width in both themes with screenshots, then the other classes.
    const int narrowest = co_await resizeTo(kWidths[0]);
    co_await walkStrip(narrowest);
    // The light pass needs no switch, as the theme was set to light above and nothing since has
    // changed it.
    for (const char* mode : {"light", "dark"}) {
        if (QLatin1String(mode) == QLatin1String("dark")) {
            theme.toggleTheme(ThemeMode::dark);
            co_await themeSettled();
        }
        co_await visitPages(narrowest, true, mode);
        co_await visitPanel("headerUserButton", "userPanel", narrowest, true, mode);
        co_await visitPanel("headerConnectionButton", "devicePanel", narrowest, true, mode);
    }
    // The wider classes and the default width, in both themes.
    co_await visitWidths(false);
    // Without a BMS, as the user has it after disconnecting: every width again.
    co_await MenuViewModel::instance().connectDeviceClicked(QString());
    // The request to disconnect may return before the model has stopped, so this is awaited
    // separately.
    const std::function<bool()> stopped = [] { return !BmsModel::instance().isRunning(); };
    co_await expect(stopped, "the device model to stop");
    // Changed only after the model has stopped, so that no check made with a running BMS is
    // labelled as one without.
    _state = QStringLiteral("noBms");
    co_await visitWidths(true);
    // The other language chosen while the program runs: what every page and panel made in
    // the first one follows it.
    _language = _language == QLatin1String("zh") ? QStringLiteral("en") : QStringLiteral("zh");
    // Must follow the change of _language at once: check() uses the member to decide which texts
    // are foreign.
    useLanguage(_language);
    // Takes the last and widest entry, 1360 px, with narrowTo() and not resizeTo(), so no "window"
    // entry is added to the report.
    co_await narrowTo(kWidths[std::size(kWidths) - 1]);
    // The theme is only named here, not set: visitWidths() ends each width with its light pass, so
    // the label is true. The step names "switchedPage" and "switchedPanel" keep these entries
    // apart from the earlier ones.
    co_await visitPages(frame()->width(), true, "light", "switchedPage");
    co_await visitPanel("headerUserButton", "userPanel", frame()->width(), true, "light", "switchedPanel");
    co_await visitPanel("headerConnectionButton", "devicePanel", frame()->width(), true, "light", "switchedPanel");
    // Both counts are stored before the throw below, so they are handed to the report whether or
    // not faults were found.
    _report.setExtra("cutTexts", Json(_cutLines.size()));
    _report.setExtra("foreignTexts", Json(_foreignLines.size()));
    QStringList faults;
    if (!_cutLines.isEmpty())
        faults << QStringLiteral("cut texts:\n") + _cutLines.join(QLatin1Char('\n'));
    if (!_foreignLines.isEmpty())
        faults << QStringLiteral("texts in the other language:\n") + _foreignLines.join(QLatin1Char('\n'));
    // Thrown only after the whole walk, with one message listing all the faults. finish() is
    // therefore reached only when there are none.
    if (!faults.isEmpty())
        throw std::runtime_error(faults.join(QLatin1Char('\n')).toStdString());
    _report.finish();
}

QCoro::Task<void> WidthsJourney::visitWidths(bool withNarrowest)
{
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    // Without the narrowest width the loop starts at index 1, which is 700 px, because run() has
    // already visited index 0 itself.
    for (std::size_t i = withNarrowest ? 0 : 1; i < std::size(kWidths); ++i) {
        const int width = co_await resizeTo(kWidths[i]);
        // Dark comes first so that each width ends in the light theme, which run() relies on for
        // its last visits.
        for (const char* mode : {"dark", "light"}) {
            theme.toggleTheme(QLatin1String(mode) == QLatin1String("dark") ? ThemeMode::dark : ThemeMode::light);
            co_await themeSettled();
            // Pictures are taken only at the narrowest width, so a call with withNarrowest false
            // takes none.
            const bool screenshots = i == 0;
            co_await visitPages(width, screenshots, mode);
            co_await visitPanel("headerUserButton", "userPanel", width, screenshots, mode);
            co_await visitPanel("headerConnectionButton", "devicePanel", width, screenshots, mode);
        }
    }
}

QCoro::Task<void> WidthsJourney::narrowTo(int width)
{
    MyApp* app = frame();
    // The window stops at its own minimum width, which follows the layout the new width
    // brings and the page shown, a few turns of the event loop later: asked again until a
    // request leaves the window as it was.
    int previous = -1;
    // Needs at least two rounds, since the first has no earlier width to match. Asked for 700 px
    // with a minimum of 820 px, the window takes 820 in the first round and again in the second,
    // which ends the loop. After eight rounds it goes on without an error, so callers that need
    // the real width must read it from the window.
    for (int attempt = 0; attempt < 8; ++attempt) {
        app->resize(width, kHeight);
        // The width to expect is the larger of the asked one and the window's minimum, read again
        // at each poll because the minimum can change. The layout class must also fit the main
        // view's width, or the old layout's minimum would still be in force.
        const std::function<bool()> resized = [app, width] {
            MainView* view = mainView();
            return app->width() == std::max(width, app->minimumWidth()) && view
                && view->layoutClass() == Responsive::layoutForWidth(view->width());
        };
        co_await expect(resized, "the window to take its width");
        co_await settle();
        if (app->width() == previous && app->width() == std::max(width, app->minimumWidth()))
            break;
        previous = app->width();
    }
}

// Resizes and also records what the navigation looks like there. It returns the width the window
// really took, which may be larger than the one asked; callers pass that on as the width to hold
// and report.
QCoro::Task<int> WidthsJourney::resizeTo(int width)
{
    MyApp* app = frame();
    co_await narrowTo(width);
    MainNavigation& nav = navigation();
    Json items = Json::array();
    for (QAbstractButton* item : nav.items())
        items.push_back({{"item", text(item->objectName())}, {"whole", wholeInView(item)}});
    Json step = {{"step", "window"},
                 {"asked", width},
                 {"width", app->width()},
                 {"minimumWidth", app->minimumWidth()},
                 {"layout", layoutName(nav.layoutClass())},
                 {"items", items}};
    // The key is left out when there is no next button. With one, it is true only if both buttons
    // are visible.
    if (QAbstractButton* next = nav.nextButton())
        step["chevrons"] = next->isVisible() && nav.previousButton()->isVisible();
    _report.add(std::move(step));
    co_return app->width();
}

QCoro::Task<void> WidthsJourney::shrinkEachPageInOneStep()
{
    // Each page shown at 1280 px, then the window asked once for the narrowest width, as a
    // window manager's snap asks: the window takes it with every page.
    MyApp* app = frame();
    // Each pass widens the window again first, so every page meets the shrink from the same 1280
    // px and not from the narrow window of the page before.
    for (const PageDestination& page : mainView()->destinations()) {
        const QString name = PageCatalog::name(page.kind);
        app->resize(1280, kHeight);
        const std::function<bool()> wide = [app] { return app->width() == 1280; };
        co_await expect(wide, "the window at 1280 px");
        co_await pressWhenShown(QStringLiteral("navItem_") + name, "a page in the navigation");
        co_await pageShown(page.kind);
        co_await settle();
        // A single request, unlike narrowTo(), which asks again until the width holds and so would
        // hide a page that stops the first shrink. The entry records the asked and the taken
        // width; a difference does not end the journey.
        app->resize(MainView::kNarrowestWidth, kHeight);
        co_await settle();
        _report.add({{"step", "oneShrink"}, {"page", text(name)}, {"asked", MainView::kNarrowestWidth},
                     {"windowWidth", app->width()}, {"minimumWidth", app->minimumWidth()}});
    }
    // Back to the wide window on the first page, as the program starts.
    app->resize(1280, kHeight);
    const std::function<bool()> wide = [app] { return app->width() == 1280; };
    co_await expect(wide, "the window at 1280 px");
    const PageKind first = mainView()->destinations().front().kind;
    co_await pressWhenShown(QStringLiteral("navItem_") + PageCatalog::name(first), "the first page in the navigation");
    co_await pageShown(first);
    co_await settle();
}

QCoro::Task<void> WidthsJourney::walkStrip(int width)
{
    MainNavigation& nav = navigation();
    // The rest of the walk uses the strip and both its buttons without further checks, so a layout
    // without a strip stops here.
    if (!nav.strip())
        throw std::runtime_error("no page strip at the narrowest width");
    co_await stripSettled();
    Json step = {{"step", "strip"}, {"width", width}, {"items", int(nav.items().size())}};
    step["previousTip"] = text(nav.previousButton()->toolTip());
    step["nextTip"] = text(nav.nextButton()->toolTip());
    step["previousEnabledAtStart"] = nav.previousButton()->isVisible() && nav.previousButton()->isEnabled();

    // "More pages" until the end: every chip comes whole into view on the way.
    QStringList seenByChevron;
    // Notes each chip's name once, the first time it is whole in view. The number of names can
    // then be compared with the number of items: equal numbers mean that no chip was out of reach.
    const auto noteWhole = [&nav, &seenByChevron] {
        for (QAbstractButton* item : nav.items())
            if (wholeInView(item) && !seenByChevron.contains(item->objectName()))
                seenByChevron << item->objectName();
    };
    noteWhole();
    int presses = 0;
    // Normally ends when the button becomes disabled or hidden at the end of the strip; the limit
    // of 20 presses ends it even if that never happens.
    while (nav.nextButton()->isVisible() && nav.nextButton()->isEnabled() && presses < 20) {
        click(nav.nextButton(), "the strip's \"More pages\"");
        ++presses;
        // Looked at only when at rest, since a chip in a moving strip may be whole for just a
        // moment.
        co_await stripSettled();
        noteWhole();
    }
    step["nextPresses"] = presses;
    step["wholeByChevron"] = int(seenByChevron.size());
    step["nextEnabledAtEnd"] = nav.nextButton()->isEnabled();
    step["previousEnabledAtEnd"] = nav.previousButton()->isEnabled();
    saveWindow(QDir(_folder).filePath(QStringLiteral("strip-end-%1.png").arg(_language)));

    // The wheel turns the strip back.
    QScrollBar* bar = nav.strip()->horizontalScrollBar();
    // The chevrons have left the strip at its far end, so there is room to scroll back, and the
    // wheel must make this value smaller.
    const int before = bar->value();
    QWidget* viewport = nav.strip()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // Qt counts wheel turns in eighths of a degree, so 120 is 15 degrees, one notch of a common
    // mouse; positive means turned away from the user.
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    // sendEvent() returns after the viewport has handled the wheel, so the bar is read at once. A
    // bar that did not move gives false.
    step["wheelMoved"] = bar->value() < before;

    // Tab from the first chip, then the arrow keys back: each chip focused comes whole into view.
    frame()->activateWindow();
    // Without an active window setFocus() gives no widget the keyboard, and focusWidget() would
    // leave the keys below without a target.
    const std::function<bool()> active = [] { return frame()->isActiveWindow(); };
    co_await expect(active, "the window to take the keyboard");
    nav.items().front()->setFocus(Qt::TabFocusReason);
    const std::function<bool()> focused = [&nav] { return QApplication::focusWidget() == nav.items().front(); };
    co_await expect(focused, "the first chip to take the focus");
    co_await stripSettled();
    Json tabs = Json::array();
    // Starts at 1 because the first chip already has the focus: five chips need four presses. The
    // arrow loop below makes the same number of presses the other way.
    for (int i = 1; i < nav.items().size(); ++i) {
        sendKey(QApplication::focusWidget(), Qt::Key_Tab);
        co_await stripSettled();
        tabs.push_back({{"focus", text(focusName())}, {"whole", wholeInView(QApplication::focusWidget())}});
    }
    step["tabs"] = tabs;
    Json arrows = Json::array();
    for (int i = 1; i < nav.items().size(); ++i) {
        sendKey(QApplication::focusWidget(), Qt::Key_Left);
        co_await stripSettled();
        // The focused name is recorded along with the result, so the entry also shows whether the
        // arrows went back chip by chip.
        arrows.push_back({{"focus", text(focusName())}, {"whole", wholeInView(QApplication::focusWidget())}});
    }
    step["arrows"] = arrows;
    _report.add(std::move(step));
}

QCoro::Task<void> WidthsJourney::visitPages(int width, bool screenshots, const char* theme, const char* stepName)
{
    // A copy of the list, so the reference to an element taken in the loop stays valid while the
    // coroutine is suspended.
    const QList<PageDestination> pages = mainView()->destinations();
    for (int index = 0; index < pages.size(); ++index) {
        const PageDestination& page = pages.at(index);
        const QString name = PageCatalog::name(page.kind);
        co_await pressWhenShown(QStringLiteral("navItem_") + name, "a page in the navigation");
        co_await pageShown(page.kind);
        // The page is seen at the narrowest the window allows with it: a wider page before
        // it widened the window.
        co_await narrowTo(width);
        Json step = {{"step", stepName}, {"page", text(name)}, {"theme", theme}};
        // The chosen chip is in view, whatever the strip showed before.
        if (navigation().strip()) {
            co_await stripSettled();
            // Uses the page's index for the navigation item too, so both lists have to be in the
            // same order. Layouts without a strip leave the key out.
            step["chipWhole"] = wholeInView(navigation().items().at(index));
        }
        if (screenshots)
            saveWindow(QDir(_folder).filePath(QStringLiteral("page-%1-%2-%3-%4%5.png").arg(name, _language).arg(width).arg(QLatin1String(theme), stateSuffix())));
        // Scanned after narrowTo() has let the window settle, because texts measured during a
        // resize could seem cut for a moment.
        check(name, width, std::move(step));
        // The long walk through the fields is tied to the visits with pictures: the narrowest
        // width and the pass after the language switch.
        if (screenshots && page.kind == PageKind::config)
            co_await tabThroughConfig(width, theme);
    }
}

QCoro::Task<void> WidthsJourney::tabThroughConfig(int width, const char* theme)
{
    // The configuration page walked with Tab through its buttons and fields: each focused
    // one is scrolled into view, and the page neither widens the window nor scrolls
    // sideways, nor shows a text cut meanwhile.
    QWidget* view = visibleWidget(QStringLiteral("configView"));
    auto* page = view ? view->findChild<DashboardPage*>() : nullptr;
    if (!page || !page->scrollArea())
        throw std::runtime_error("no configuration page to walk");
    QScrollBar* across = page->scrollArea()->horizontalScrollBar();
    QList<QWidget*> fields;
    // Tests the Tab bit of the focus policy, which widgets that take the focus only by a click
    // lack. This order decides only the first field and the number of presses; Qt's own tab order
    // chooses the way between them.
    for (QWidget* w : view->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            fields << w;
    if (fields.isEmpty())
        throw std::runtime_error("the configuration page has nothing to focus");
    frame()->activateWindow();
    const std::function<bool()> active = [] { return frame()->isActiveWindow(); };
    co_await expect(active, "the window to take the keyboard");
    fields.front()->setFocus(Qt::TabFocusReason);
    // Notes a fault if the page could scroll sideways, has done so, or has made the window wider
    // than asked. The line joins the cut texts, so it raises their count and makes the run fail at
    // its end.
    const auto sideways = [&] {
        if (across->maximum() > 0 || across->value() != 0 || frame()->width() > width)
            _cutLines << QStringLiteral("config at %1 px (%2, %3, %4): the page is %5 wide in a window of %6, scrolled %7 across after %8")
                             .arg(width)
                             .arg(_language, QLatin1String(theme), _state)
                             .arg(page->scrollArea()->widget()->width())
                             .arg(frame()->width())
                             .arg(across->value())
                             .arg(focusName());
    };
    // One look per field, at most 40: a page with 12 fields gets 12 looks, one with 55 gets 40.
    const int presses = std::min<int>(int(fields.size()), 40);
    for (int i = 0; i < presses; ++i) {
        // Looking comes before pressing, so the first pass covers the field focused above.
        // Settling first lets the scrolling and layout that the previous Tab caused finish.
        co_await settle();
        sideways();
        check(QStringLiteral("config"), width,
              {{"step", "configTab"}, {"theme", theme}, {"focus", text(focusName())}, {"across", across->value()},
               {"acrossMaximum", across->maximum()}});
        QWidget* focused = QApplication::focusWidget();
        // Ends the walk early once Tab has led out of the configuration view, for example into the
        // navigation, or the focus is lost.
        if (!focused || !view->isAncestorOf(focused))
            break;
        sendKey(focused, Qt::Key_Tab);
    }
    // Undoes the walk: without the focus and scrolled back to the top, the page looks to later
    // visits as it did before.
    if (QApplication::focusWidget())
        QApplication::focusWidget()->clearFocus();
    page->scrollArea()->verticalScrollBar()->setValue(0);
    co_await settle();
}

QCoro::Task<void> WidthsJourney::visitPanel(const char* button, const char* view, int width, bool screenshots,
                                            const char* theme, const char* stepName)
{
    co_await pressWhenShown(QString::fromLatin1(button), view);
    const std::function<bool()> open = [] { return visibleWidget(QStringLiteral("adaptivePanel")) != nullptr; };
    co_await expect(open, view);
    // The user panel checks whether the account service answers as it opens.
    const std::function<bool()> answered = [] {
        // For the device panel this finds nothing and the condition holds at once, so the same
        // wait serves both panels. In the user panel the check must be over and no work running,
        // or its texts could still change during the scan.
        auto* panel = qobject_cast<UserInfoPanel*>(visibleWidget(QStringLiteral("userInfoPanel")));
        return !panel || (panel->reachabilityChecked() && !panel->working());
    };
    co_await expect(answered, "the user panel's reachability check");
    co_await settle();
    if (screenshots)
        saveWindow(QDir(_folder).filePath(QStringLiteral("%1-%2-%3-%4%5.png").arg(QLatin1String(view), _language).arg(width).arg(QLatin1String(theme), stateSuffix())));
    // The scan covers the whole window, so visible texts outside the panel are checked again under
    // the panel's name.
    check(QString::fromLatin1(view), width, {{"step", stepName}, {"panel", view}, {"theme", theme}});
    co_await pressWhenShown(QStringLiteral("adaptivePanelClose"), "the panel's close button");
    // The next visit presses a navigation item or a header button, so the panel has to be gone
    // before this returns.
    const std::function<bool()> closed = [] { return visibleWidget(QStringLiteral("adaptivePanel")) == nullptr; };
    co_await expect(closed, "the panel to close");
}
