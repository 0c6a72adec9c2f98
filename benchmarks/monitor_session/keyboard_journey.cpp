#include "keyboard_journey.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>
#include <QToolButton>

#include "appwrite/app_feature.h"
#include "privacy/privacy_preferences.h"
#include "session_robot.h"
#include "view/app_theme.h"
#include "view/app_with_providers.h"
#include "view/header_view.h"
#include "view/main_view.h"
#include "view/page_kind.h"
#include "view/pages/device_page.h"
#include "view/my_app.h"
#include "view/responsive.h"
#include "view/theme_provider.h"
#include "view/widgets/adaptive_panel.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_focus_ring.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/device_card.h"
#include "view/widgets/header_connection_button.h"
#include "view/widgets/main_navigation.h"
#include "view_model/menu_view_model.h"

using namespace session_robot;

namespace {

std::string hex(const QColor& c) { return c.name(QColor::HexRgb).toStdString(); }

void press(int key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = frame();
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    if (QWidget* now = QApplication::focusWidget())
        target = now;
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &up);
}

ThemeProvider& theme() { return AppWithProviders::of(frame()).read<ThemeProvider>(); }

// The colour of the opaque pixels of an icon as a button shows it.
QColor inkOf(const QIcon& icon)
{
    const QImage image = icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return QColor(image.pixel(x, y));
    return {};
}

QString nameOf(const QWidget* w)
{
    if (!w)
        return QStringLiteral("<none>");
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Where the focus is and whether the ring is shown around it, in window coordinates.
Json focusState()
{
    QWidget* focus = QApplication::focusWidget();
    QWidget* ring = AppFocusRing::shown();
    bool encloses = false;
    if (focus && ring && AppFocusRing::target() == focus) {
        const QRect f(focus->mapTo(focus->window(), QPoint(0, 0)), focus->size());
        const QRect r(ring->mapTo(ring->window(), QPoint(0, 0)), ring->size());
        // The ring may be clipped by the control's parent, never smaller than what is seen of it.
        const QRect seen = f.intersected(QRect(focus->parentWidget()->mapTo(focus->window(), QPoint(0, 0)),
                                               focus->parentWidget()->size()));
        encloses = r.contains(seen);
    }
    return {{"focus", text(nameOf(focus))}, {"ring", ring != nullptr}, {"ringEncloses", encloses}};
}

// The ring follows at the next turn of the event loop: it is read once it has.
QCoro::Task<void> ringFollowed()
{
    const std::function<bool()> settled = [] { return AppFocusRing::settled(); };
    co_await expect(settled, "the focus ring to follow the focus");
}

QCoro::Task<Json> settledFocusState()
{
    co_await ringFollowed();
    co_return focusState();
}

AppDialog* visibleDialog(const char* name)
{
    return qobject_cast<AppDialog*>(visibleWidget(QString::fromLatin1(name)));
}

// The dialog once it is shown and settled.
QCoro::Task<QPointer<AppDialog>> dialogShown(const char* name)
{
    const std::function<bool()> asked = [name] { return visibleDialog(name) != nullptr; };
    co_await expect(asked, name);
    co_await ringFollowed();
    co_return QPointer<AppDialog>(visibleDialog(name));
}

// Waits until the dialog has gone and its answer is stored.
QCoro::Task<void> answered(QPointer<AppDialog> dialog, std::function<bool()> stored, const char* what)
{
    const std::function<bool()> gone = [&dialog] { return !dialog || !dialog->isVisible(); };
    co_await expect(gone, what);
    co_await expect(stored, what);
}

Json buttonStyles(AppDialog* dialog)
{
    Json styles = Json::object();
    for (QAbstractButton* button : dialog->actionRow()->findChildren<QAbstractButton*>())
        styles[text(button->objectName())] = text(button->property("appButton").toString());
    return styles;
}

// The visible widget at the centre of w is w or one of its children: nothing lies over it.
bool onTop(QWidget* w)
{
    QWidget* window = w->window();
    QWidget* hit = window->childAt(w->mapTo(window, w->rect().center()));
    return hit && (hit == w || w->isAncestorOf(hit));
}

// The device panel's layout as shown: chips within their row, no sideways scrolling, and
// the number of card columns.
Json panelLayout()
{
    QWidget* panel = visibleWidget(QStringLiteral("deviceConnectionPanel"));
    auto* panelFrame = panel ? qobject_cast<AdaptivePanel*>(panel->parentWidget()->parentWidget()) : nullptr;
    auto* scroll = qobject_cast<QScrollArea*>(visibleWidget(QStringLiteral("deviceConnectionPanelScroll")));
    QWidget* chips = visibleWidget(QStringLiteral("commTypeChips"));
    if (!panel || !scroll || !chips)
        throw std::runtime_error("the device panel is not shown");
    bool chipsFit = true;
    std::set<int> chipRows;
    for (QToolButton* chip : chips->findChildren<QToolButton*>()) {
        chipsFit = chipsFit && chip->geometry().left() >= 0 && chip->geometry().right() < chips->width();
        chipRows.insert(chip->y());
    }
    std::set<int> columns;
    for (DeviceCard* card : panel->findChildren<DeviceCard*>())
        if (card->isVisible())
            columns.insert(card->x());
    const QWidget* body = scroll->widget();
    return {{"windowWidth", frame()->width()},
            {"sheet", panelFrame && panelFrame->isSheet()},
            {"chipsFit", chipsFit},
            {"chipRows", chipRows.size()},
            {"scrollsSideways", scroll->horizontalScrollBar()->maximum() > 0 || body->width() > scroll->viewport()->width()},
            {"cardColumns", columns.size()}};
}

// The width the window takes when asked for one: it stops at its own limits (its minimum
// is the monitor page's).
int windowWidthFor(int width) { return std::clamp(width, frame()->minimumWidth(), frame()->maximumWidth()); }

// The panel laid out for the window's width as the checks expect it: a sheet with one
// column of cards below 700 px, else a dialog with two; its chips within their row and
// nothing scrolling sideways. New cards and a resize are laid out at a later turn of the
// event loop: this is waited for as QTRY_VERIFY does, and the layout reported as it is.
bool laidOutForWidth()
{
    const Json layout = panelLayout();
    const bool mobile = frame()->width() < Responsive::kTabletMinWidth;
    return layout["sheet"] == mobile && layout["cardColumns"] == (mobile ? 1 : 2) && layout["chipsFit"] == true &&
        layout["scrollsSideways"] == false;
}

// Pixels of the sheet's top strip (where a drag handle would be) that differ from its fill.
int handlePixels()
{
    auto* panel = qobject_cast<AdaptivePanel*>(visibleWidget(QStringLiteral("adaptivePanel")));
    if (!panel || !panel->isSheet())
        return -1;
    const QImage image = panel->grab(QRect(panel->width() / 2 - 30, 3, 60, 8)).toImage();
    const QColor fill = AppTheme::current().colors.panel;
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 24)
                ++differing;
        }
    return differing;
}
// The child of `root` that holds w (w itself when it is one).
QWidget* childHolding(QWidget* root, QWidget* w)
{
    while (w && w->parentWidget() != root)
        w = w->parentWidget();
    return w;
}

// Why b does not come after a in reading order, or empty. Read off the two siblings that
// hold them under their nearest common parent: beside each other (their heights overlap), b
// lies to the right; else b lies below.
QString readingBreak(QWidget* a, QWidget* b)
{
    QWidget* common = a->parentWidget();
    while (common && !common->isAncestorOf(b))
        common = common->parentWidget();
    if (!common || a->isAncestorOf(b) || b->isAncestorOf(a))
        return {};
    const QRect first = childHolding(common, a)->geometry();
    const QRect second = childHolding(common, b)->geometry();
    const bool beside = first.top() < second.bottom() && second.top() < first.bottom();
    if (beside ? second.center().x() > first.center().x() : second.top() >= first.bottom() - 1)
        return {};
    return QStringLiteral("%1 then %2").arg(nameOf(a), nameOf(b));
}

MainView* shownMainView() { return frame() ? frame()->findChild<MainView*>() : nullptr; }

// The page shown, its model ready and no refresh waiting.
QCoro::Task<QWidget*> pageShown(PageKind kind)
{
    const std::function<bool()> shown = [kind] {
        MainView* view = shownMainView();
        auto* page = view ? qobject_cast<DevicePage*>(view->pageOf(kind)) : nullptr;
        return page && view->currentPage() == page && page->isVisible() && !page->isShowingLoadingState()
            && !page->refreshPending();
    };
    co_await expect(shown, "the page to show");
    co_return shownMainView()->pageOf(kind);
}
} // namespace

void KeyboardJourney::seedCachedGrant()
{
    QStringList features;
    for (AppFeature feature : allAppFeatures())
        features << featureId(feature);
    seedGuestGrant(features);
}

KeyboardJourney::KeyboardJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("keyboard.json")))
{
}

QCoro::Task<void> KeyboardJourney::run()
{
    QDir().mkpath(_folder);
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    frame()->resize(900, 860);
    frame()->activateWindow();
    const std::function<bool()> active = [] { return frame()->isActiveWindow(); };
    co_await expect(active, "the window to take the keyboard");
    report({{"step", "window"}});
    co_await answerCloudConsent();
    co_await answerDiagnosticsConsent();
    co_await walkTheHeader();
    co_await changeTheme();
    for (int width : {400, 900, 1600})
        co_await devicePanelAt(width);
    co_await resizeTheOpenPanel();
    co_await pagesInReadingOrder();
    co_await returnOnConfirm();
    report({{"step", "done"}});
    _report.finish();
}

void KeyboardJourney::fail(const QString& why)
{
    report({{"step", "failed"}});
    _report.fail(why);
}

QCoro::Task<Json> KeyboardJourney::tab(bool back)
{
    press(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    Json state = co_await settledFocusState();
    co_return state;
}

QCoro::Task<void> KeyboardJourney::answerCloudConsent()
{
    QPointer<AppDialog> dialog = co_await dialogShown("cloudConsentDialog");
    Json step = {{"step", "cloudConsent"}, {"buttons", buttonStyles(dialog)}};

    // The privacy policy cannot be opened (no https address): its notice shows over the scrim.
    if (QAbstractButton* policy = dialog->findChild<QAbstractButton*>(QStringLiteral("consentPolicyButton")))
        policy->click();
    const std::function<bool()> noticed = [] { return visibleWidget(QStringLiteral("appSnackBar")) != nullptr; };
    co_await expect(noticed, "the privacy-policy notice");
    // Read once it lies over the scrim (as QTRY_VERIFY waits), or as it is when it does not.
    const std::function<bool()> above = [] {
        auto* shown = qobject_cast<AppSnackBar*>(visibleWidget(QStringLiteral("appSnackBar")));
        return !shown || onTop(shown);
    };
    [[maybe_unused]] const bool placed = co_await waitUntil(above, kStepLimit);
    // The notice goes by itself after a while: it may be gone once the shots are taken.
    QPointer<AppSnackBar> bar = qobject_cast<AppSnackBar*>(visibleWidget(QStringLiteral("appSnackBar")));
    if (!bar)
        throw std::runtime_error("the privacy-policy notice went before it was read");
    step["policyNotice"] = text(bar->message());
    step["policyNoticeOnTop"] = onTop(bar);
    step["shots"] = co_await bothThemes(QStringLiteral("consent-policy-notice"));
    if (bar)
        bar->dismiss();

    // Tab walks the dialog's controls, each outlined by the ring.
    Json walk = Json::array();
    for (int i = 0; i < 4; ++i)
        walk.push_back(co_await tab());
    step["tabs"] = walk;
    // Focus on the disagree action: the ring says which button Enter or Space would press.
    if (auto* disagree = dialog->findChild<QWidget*>(QStringLiteral("cloudConsentDisagree")))
        disagree->setFocus(Qt::TabFocusReason);
    step["onDisagree"] = co_await settledFocusState();
    step["ringShots"] = co_await bothThemes(QStringLiteral("consent-ring-disagree"));

    // Enter with the focus on the text presses the default action: agree.
    dialog->contentArea()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    std::function<bool()> stored = [] { return PrivacyPreferences::instance().hasCloudUploadDecision(); };
    co_await answered(dialog, std::move(stored), "Enter to answer the upload consent");
    step["cloudUpload"] = PrivacyPreferences::instance().cloudUploadEnabled();
    report(step);
}

QCoro::Task<void> KeyboardJourney::answerDiagnosticsConsent()
{
    QPointer<AppDialog> dialog = co_await dialogShown("diagnosticsConsentDialog");
    Json step = {{"step", "diagnosticsConsent"}, {"buttons", buttonStyles(dialog)}};
    // Tab until the disagree action has the focus, then Enter presses it.
    Json walk = Json::array();
    for (int i = 0; i < 4 && nameOf(QApplication::focusWidget()) != QLatin1String("diagnosticsConsentDisagree"); ++i)
        walk.push_back(co_await tab());
    step["tabs"] = walk;
    press(Qt::Key_Enter);
    std::function<bool()> stored = [] { return PrivacyPreferences::instance().hasDiagnosticsDecision(); };
    co_await answered(dialog, std::move(stored), "Enter to answer the diagnostics consent");
    step["diagnostics"] = PrivacyPreferences::instance().diagnosticsEnabled();
    report(step);
}

QCoro::Task<void> KeyboardJourney::walkTheHeader()
{
    const std::function<bool()> prepared = [] { return MenuViewModel::instance().initialized(); };
    co_await expect(prepared, "the prepared device menu");
    // The header and the navigation to walk: shown, no dialog's layer left over them, and the
    // ring placed for where the focus went back to.
    const std::function<bool()> walkable = [] {
        for (const AppModalLayer* layer : frame()->findChildren<AppModalLayer*>())
            if (layer->isVisible())
                return false;
        const MainNavigation* navigation = frame()->findChild<MainNavigation*>();
        return visibleButton(QStringLiteral("headerConnectionButton")) && visibleButton(QStringLiteral("headerUserButton")) &&
            navigation && !navigation->items().isEmpty() && navigation->items().front()->isVisible() &&
            AppFocusRing::settled();
    };
    co_await expect(walkable, "the header and the navigation to take the keyboard");
    // Round the whole window once: the header, the navigation and the page shown.
    Json walk = Json::array();
    for (int i = 0; i < 24; ++i)
        walk.push_back(co_await tab());
    Json step = {{"step", "header"}, {"tabs", walk}};
    if (HeaderView* header = frame()->findChild<HeaderView*>())
        header->connectionButton()->setFocus(Qt::TabFocusReason);
    co_await ringFollowed();
    step["shots"] = co_await bothThemes(QStringLiteral("header-ring"));
    report(step);
}

QCoro::Task<void> KeyboardJourney::changeTheme()
{
    for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        theme().toggleTheme(mode);
        co_await themeSettled();
        const AppThemeData& now = AppTheme::current();
        Json items = Json::array();
        MainNavigation* navigation = frame()->findChild<MainNavigation*>();
        for (QAbstractButton* item : navigation->items())
            items.push_back({{"item", text(item->objectName())},
                             {"selected", item->isChecked()},
                             {"ink", hex(inkOf(item->icon()))}});
        QToolButton* user = frame()->findChild<HeaderView*>()->userButton();
        report({{"step", "theme"},
                {"dark", now.isDark()},
                {"text", hex(now.text)},
                {"accent", hex(now.colors.accent)},
                {"windowText", hex(user->palette().color(QPalette::WindowText))},
                {"navigation", items},
                {"userInk", hex(inkOf(user->icon()))}});
    }
}

QCoro::Task<void> KeyboardJourney::openPanel()
{
    // From the keyboard: Return on the header's focused connection button.
    HeaderView* header = frame()->findChild<HeaderView*>();
    header->connectionButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    const std::function<bool()> open = [] { return visibleWidget(QStringLiteral("commTypeChips")) != nullptr; };
    co_await expect(open, "the device panel");
    co_await ringFollowed();
}

QCoro::Task<void> KeyboardJourney::closePanel()
{
    if (QAbstractButton* close = visibleButton(QStringLiteral("adaptivePanelClose")))
        close->click();
    const std::function<bool()> closed = [] { return visibleWidget(QStringLiteral("deviceConnectionPanel")) == nullptr; };
    co_await expect(closed, "the device panel to close");
    co_await ringFollowed();
}

QCoro::Task<void> KeyboardJourney::devicePanelAt(int width)
{
    frame()->resize(width, 860);
    // The panel takes the form of the window's width as it opens.
    const int wanted = windowWidthFor(width);
    const std::function<bool()> resized = [wanted] { return frame()->width() == wanted; };
    co_await expect(resized, "the window at its new width");
    co_await openPanel();
    if (!MenuViewModel::instance().communicationType()) {
        if (QAbstractButton* chip = visibleButton(QStringLiteral("commTypeChip_GC_CAN")))
            chip->click();
    }
    const std::function<bool()> listed = [] {
        return MenuViewModel::instance().devices().size() >= 2 && visibleWidget(QStringLiteral("deviceCards")) &&
            visibleWidget(QStringLiteral("deviceCards"))->findChildren<DeviceCard*>().size() >= 2;
    };
    co_await expect(listed, "two adapter channels in the device list");
    const std::function<bool()> laidOut = laidOutForWidth;
    [[maybe_unused]] const bool cardsPlaced = co_await waitUntil(laidOut, kStepLimit);
    Json step = {{"step", "devicePanel"}, {"width", width}};
    step.update(panelLayout());
    step["handlePixels"] = handlePixels();
    step["opened"] = co_await settledFocusState();
    Json walk = Json::array();
    for (int i = 0; i < 10; ++i)
        walk.push_back(co_await tab());
    step["tabs"] = walk;
    step["shots"] = co_await bothThemes(QStringLiteral("device-panel-%1").arg(width));
    theme().toggleTheme(ThemeMode::dark);
    co_await themeSettled();
    step["handlePixelsDark"] = handlePixels();
    theme().toggleTheme(ThemeMode::light);
    co_await themeSettled();
    report(step);
    co_await closePanel();
}

QCoro::Task<void> KeyboardJourney::resizeTheOpenPanel()
{
    // Open wide, narrow it while open, widen it again.
    co_await openPanel();
    Json sizes = Json::array();
    for (int width : {400, 1600}) {
        frame()->resize(width, 860);
        const int wanted = windowWidthFor(width);
        const std::function<bool()> resized = [wanted] { return frame()->width() == wanted; };
        co_await expect(resized, "the window at its new width");
        const std::function<bool()> laidOut = laidOutForWidth;
        [[maybe_unused]] const bool relaidOut = co_await waitUntil(laidOut, kStepLimit);
        Json layout = panelLayout();
        layout["width"] = width;
        sizes.push_back(layout);
    }
    report({{"step", "resizedOpen"}, {"sizes", sizes}});
    co_await closePanel();
}

QCoro::Task<void> KeyboardJourney::pagesInReadingOrder()
{
    // Wide enough for the desktop class: the command cards stand three to a row.
    frame()->resize(1360, 900);
    const std::function<bool()> wide = [] { return frame()->width() == 1360; };
    co_await expect(wide, "the window at 1360 px");
    co_await connectSimulatedBms();
    for (PageKind kind : {PageKind::control, PageKind::monitor, PageKind::charts, PageKind::batteryWrite}) {
        const QString name = PageCatalog::name(kind);
        co_await pressWhenShown(QStringLiteral("navItem_") + name, "a page in the navigation");
        QWidget* page = co_await pageShown(kind);
        // From the control nearest the page's top left, Tab until the focus leaves the page.
        QWidget* first = nullptr;
        int stops = 0;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            ++stops;
            const QPoint at = w->mapTo(page, QPoint(0, 0));
            if (!first || std::pair(at.y(), at.x()) < std::pair(first->mapTo(page, QPoint(0, 0)).y(), first->mapTo(page, QPoint(0, 0)).x()))
                first = w;
        }
        if (!first)
            throw std::runtime_error("nothing to focus on the page");
        first->setFocus(Qt::TabFocusReason);
        co_await ringFollowed();
        Json order = Json::array({text(nameOf(first))});
        Json breaks = Json::array();
        QWidget* previous = first;
        for (int i = 0; i < stops + 2; ++i) {
            press(Qt::Key_Tab);
            co_await ringFollowed();
            QWidget* now = QApplication::focusWidget();
            if (!now || now == first || !page->isAncestorOf(now))
                break;
            order.push_back(text(nameOf(now)));
            if (const QString why = readingBreak(previous, now); !why.isEmpty())
                breaks.push_back(text(why));
            previous = now;
        }
        report({{"step", "pageTabs"}, {"page", text(name)}, {"stops", stops}, {"order", order}, {"breaks", breaks}});
    }
}

QCoro::Task<void> KeyboardJourney::returnOnConfirm()
{
    // Time Calibration's Confirm focused and Return pressed: the command runs and its
    // message shows, as a click gives.
    co_await pressWhenShown(QStringLiteral("navItem_control"), "the control page");
    co_await pageShown(PageKind::control);
    for (AppSnackBar* bar : frame()->findChildren<AppSnackBar*>())
        bar->dismiss();
    const std::function<bool()> clear = [] { return visibleWidget(QStringLiteral("appSnackBar")) == nullptr; };
    co_await expect(clear, "the messages to go");
    QAbstractButton* confirm = visibleButton(QStringLiteral("ctrlConfirm_timeCalibration"));
    if (!confirm)
        throw std::runtime_error("no Confirm on Time Calibration");
    confirm->setFocus(Qt::TabFocusReason);
    co_await ringFollowed();
    press(Qt::Key_Return);
    const std::function<bool()> answered = [] { return visibleWidget(QStringLiteral("appSnackBar")) != nullptr; };
    co_await expect(answered, "the command's message after Return");
    auto* bar = qobject_cast<AppSnackBar*>(visibleWidget(QStringLiteral("appSnackBar")));
    Json step = {{"step", "returnOnConfirm"}, {"message", text(bar ? bar->message() : QString())}};
    step["shots"] = co_await bothThemes(QStringLiteral("control-return"));
    report(step);
}

QCoro::Task<Json> KeyboardJourney::bothThemes(const QString& name)
{
    Json files = Json::array();
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        theme().toggleTheme(mode);
        co_await themeSettled();
        const QString file = QStringLiteral("%1-%2.png").arg(name, mode == ThemeMode::light ? QStringLiteral("light")
                                                                                            : QStringLiteral("dark"));
        saveWindow(QDir(_folder).filePath(file));
        files.push_back(text(file));
    }
    theme().toggleTheme(ThemeMode::light);
    co_await themeSettled();
    co_return files;
}

void KeyboardJourney::report(Json step)
{
    QTextStream(stderr) << "keyboard step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
