/*
 * Checks what the application shows when the BMS falls silent, answers again, is disconnected and
 * is connected again. run() brings about each state, waits until a predicate over the header and
 * the monitor page sees it, then records the texts on screen as one report step. The predicates
 * read the monitor page, so each tour of the other pages ends there again. run() does not connect
 * anything itself: it waits for a live monitor, so the simulated BMS has to be connected by its
 * caller.
 */
#include "silence_journey.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/user_permissions.h"
#include "fake_vendor_can_device.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/header_view.h"
#include "view/my_app.h"
#include "view/pages/battery_info_view.h"
#include "view/pages/chart_view.h"
#include "view/pages/device_page.h"
#include "view/pages/monitor_view.h"
#include "view/theme_provider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/bms_silence_notice.h"
#include "view/widgets/header_connection_button.h"
#include "view_model/battery_info_view_model.h"
#include "view_model/chart_view_model.h"
#include "view_model/menu_view_model.h"
#include "view_model/monitor_view_model.h"

using namespace session_robot;

namespace {
// Looked up anew at each call and null while the frame or the view does not exist, so a condition
// can be polled before the window is built.
HeaderView* header() { return frame() ? frame()->findChild<HeaderView*>() : nullptr; }
MonitorView* monitor() { return frame() ? frame()->findChild<MonitorView*>() : nullptr; }
BatteryInfoView* batteryInfo() { return frame() ? frame()->findChild<BatteryInfoView*>() : nullptr; }
ChartView* chart() { return frame() ? frame()->findChild<ChartView*>() : nullptr; }

bool noticeShown()
{
    // isVisible() is also false for a notice on a page that is not in front, so this can hold only
    // while the monitor page is shown.
    return header() && monitor() && header()->silenceNotice()->isVisible() && monitor()->silenceNotice()->isVisible() &&
        monitor()->showsValuesAsStale();
}

bool live()
{
    // Not simply the opposite of noticeShown(): while only one of the two notices has changed,
    // both are false. A wait for either therefore ends only once header and monitor agree.
    return header() && monitor() && !header()->silenceNotice()->isVisible() && !monitor()->silenceNotice()->isVisible() &&
        !monitor()->showsValuesAsStale() && !header()->serialDimmed();
}

bool goneShown()
{
    // A disconnected BMS is told apart from a silent one by the dimmed serial and the idle
    // connection button. The header's own notice is left out of the condition.
    return header() && monitor() && monitor()->silenceNotice()->isVisible() && monitor()->showsValuesAsStale() &&
        header()->serialDimmed() &&
        header()->connectionButton()->state() == HeaderConnectionButton::State::idle;
}

Json noticeJson(const BmsSilenceNotice* notice)
{
    return {{"shown", notice->isVisible()},
            {"headline", text(notice->headlineText())},
            {"detail", text(notice->detail())}};
}
} // namespace

SilenceJourney::SilenceJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("silence.json")))
{
}

Json SilenceJourney::state() const
{
    // Header and monitor are used without a null check, so call this only after live(),
    // noticeShown() or goneShown() has held.
    MonitorView* view = monitor();
    return {{"headerNotice", header()->silenceNotice()->isVisible()},
            {"headerNoticeText", text(header()->silenceNotice()->headlineText())},
            {"connection", text(header()->connectionButton()->text())},
            {"serial", text(header()->serialLabel()->text())},
            {"serialDimmed", header()->serialDimmed()},
            {"monitorNotice", view->silenceNotice()->isVisible()},
            {"monitorNoticeText", text(view->silenceNotice()->headlineText())},
            {"monitorNoticeDetail", text(view->silenceNotice()->detail())},
            {"valuesStale", view->showsValuesAsStale()},
            {"capacity", text(view->socLabel()->text())}};
}

QCoro::Task<void> SilenceJourney::grantCharts()
{
    // The grant goes into the stored cache first and restoreCache() then makes the running
    // application take it. In the other order the chart page would not get its navigation entry
    // and the wait below would time out.
    const CachedAccess grant(QStringLiteral("journey-user"), {featureId(AppFeature::chartsRead)}, {QStringLiteral("ZWB")},
                             Clock::instance().nowUtc());
    PreferencesAccessCache().write(Json{{"version", 1}, {"signedOut", false}, {"snapshot", grant.toJson()}});
    co_await UserPermissions::instance().restoreCache();
    const std::function<bool()> shown = [] { return visibleButton(QStringLiteral("navItem_charts")) != nullptr; };
    co_await expect(shown, "the chart page's navigation entry");
}

QCoro::Task<void> SilenceJourney::openPage(const char* kind)
{
    // `kind` is both the end of the navigation button's object name and the key to the page below:
    // "charts" presses navItem_charts and waits for the chart view. A kind other than
    // "batteryInfo" and "charts" waits for the monitor.
    const QString name = QStringLiteral("navItem_") + QLatin1String(kind);
    co_await pressWhenShown(name, kind);
    // What the user sees: the page has taken its model's state (it does at its next refresh).
    const std::function<bool()> shown = [name = QLatin1String(kind)] {
        // The casts give the three views one common type for the conditional; a view not found
        // stays null and is caught below.
        DevicePage* page = name == QLatin1String("batteryInfo") ? static_cast<DevicePage*>(batteryInfo())
            : name == QLatin1String("charts")                   ? static_cast<DevicePage*>(chart())
                                                                : static_cast<DevicePage*>(monitor());
        return page && page->isVisible() && !page->isShowingLoadingState() && !page->refreshPending();
    };
    co_await expect(shown, "the page");
}

QCoro::Task<Json> SilenceJourney::otherPages(const char* screenshotStem)
{
    // Each page is opened before it is read, because a notice counts as shown only on the page in
    // front and openPage also waits for the page's pending refresh.
    co_await openPage("batteryInfo");
    Json pages = {{"batteryInfo",
                   {{"notice", noticeJson(batteryInfo()->staleNotice())},
                    {"valuesStale", batteryInfo()->showsValuesAsStale()},
                    {"cycleCount", text(batteryInfo()->valueOf(BatteryInfoSection::usageAndHealth,
                                                               QStringLiteral("Cycle Count")))}}}};
    // A null stem means no pictures; "silent" gives silent-battery-info.png and silent-chart.png.
    if (screenshotStem)
        saveWindow(QDir(_folder).filePath(QStringLiteral("%1-battery-info.png").arg(QLatin1String(screenshotStem))));
    co_await openPage("charts");
    pages["chart"] = {{"notice", noticeJson(chart()->staleNotice())}};
    if (screenshotStem)
        saveWindow(QDir(_folder).filePath(QStringLiteral("%1-chart.png").arg(QLatin1String(screenshotStem))));
    // Back to the monitor, which the callers' next waits look at.
    co_await openPage("monitor");
    co_return pages;
}

QCoro::Task<void> SilenceJourney::screenshots(const QString& stem)
{
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    // A stem of "silent" gives silent-light.png and silent-dark.png. Without the wait for the
    // fade, a picture could show a mix of both themes.
    for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        saveWindow(QDir(_folder).filePath(QStringLiteral("%1-%2.png").arg(stem, QLatin1String(suffix))));
    }
    // Ends in the light theme, so the pages that otherPages() saves afterwards are all light,
    // whatever was saved last here.
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
}

QCoro::Task<void> SilenceJourney::run()
{
    QDir().mkpath(_folder);
    co_await grantCharts();
    const std::function<bool()> answering = [] { return live(); };
    co_await expect(answering, "the live monitor");
    // Both pages once while the BMS answers: from then on they follow its live data.
    co_await openPage("batteryInfo");
    // An open page may not have its data yet. The silence must not start before the battery
    // information and the chart have some, or there would be no old values to mark as stale.
    const std::function<bool()> rows = [] { return batteryInfo()->model().latestData().has_value(); };
    co_await expect(rows, "the battery information of the live BMS");
    co_await openPage("charts");
    const std::function<bool()> charted = [] { return chart()->model().chartReady(); };
    co_await expect(charted, "the chart of the live BMS");
    co_await openPage("monitor");
    Json step = {{"step", "live"}};
    step.update(state());
    // The same tour as in the later steps but without pictures, so the report has live values to
    // compare with.
    step["pages"] = co_await otherPages(nullptr);
    _report.add(step);

    BmsSimulator& sim = FakeVendorCanDevice::instance().simulator();
    // Only the answers stop; the adapter stays connected. This is what separates this step from
    // the disconnection at the end.
    sim.faults().silent = true;
    const qint64 silentFrom = Clock::instance().steadyMs();
    const std::function<bool()> told = [] { return noticeShown(); };
    co_await expect(told, "the notice that the BMS does not answer");
    // Taken right after the wait, before the screenshots add their own time. The wait looks every
    // 50 ms, so the figure can be late by about that much.
    step = {{"step", "silent"}, {"afterMs", Clock::instance().steadyMs() - silentFrom}};
    step.update(state());
    co_await screenshots(QStringLiteral("silent"));
    step["pages"] = co_await otherPages("silent");
    _report.add(step);
    // A while longer: the failures go on being counted, not logged.
    const int failed = BmsModel::instance().failedPolls();
    const std::function<bool()> counted = [failed] { return BmsModel::instance().failedPolls() >= failed + 3; };
    co_await expect(counted, "three more polls to fail");

    sim.clearFaults();
    // The same condition as at the start: both notices gone, the values no longer stale and the
    // serial not dimmed.
    co_await expect(answering, "the notice to go with the next poll");
    step = {{"step", "answering"}};
    step.update(state());
    _report.add(step);

    co_await disconnectAndBack();
    // Reached only when no step has thrown, so the report says ok only for a complete journey.
    _report.finish();
}

QCoro::Task<void> SilenceJourney::disconnectAndBack()
{
    MenuViewModel& menu = MenuViewModel::instance();
    // Kept as a copy because the same key is used again below. Clicking the connected adapter
    // disconnects it, and the second click on it connects it again.
    const QString key = menu.devices().entries().front().first;
    // As the device panel's card of the connected adapter does.
    co_await menu.connectDeviceClicked(key);
    const std::function<bool()> gone = [] { return goneShown(); };
    co_await expect(gone, "the last values marked as those of a disconnected BMS");
    Json step = {{"step", "disconnected"}};
    step.update(state());
    co_await screenshots(QStringLiteral("disconnected-en"));
    // The other pages are read before the language changes, so their texts in the report are
    // English like those of the other steps.
    step["pages"] = co_await otherPages("disconnected");
    useLanguage(QStringLiteral("zh"));
    // Waits only for the English headline to be gone, so the Chinese wording is not fixed here;
    // the report records what it was. The way back waits for the exact English text.
    const std::function<bool()> chinese = [] { return monitor()->silenceNotice()->headlineText() != QLatin1String("Not connected"); };
    co_await expect(chinese, "the monitor in Chinese");
    step["chinese"] = noticeJson(monitor()->silenceNotice());
    co_await screenshots(QStringLiteral("disconnected-zh"));
    // Back to English before the next step, so that its texts can be compared with those of the
    // first one.
    useLanguage(QStringLiteral("en"));
    const std::function<bool()> english = [] { return monitor()->silenceNotice()->headlineText() == QLatin1String("Not connected"); };
    co_await expect(english, "the monitor in English again");
    _report.add(step);

    co_await menu.connectDeviceClicked(key);
    const std::function<bool()> back = [] {
        // live() looks at widgets only. The model must have dynamic data again too, so that
        // notices that have merely disappeared do not pass for a BMS that answers.
        return live() && BmsModel::instance().latestDynamicData().has_value();
    };
    co_await expect(back, "live values after connecting again");
    step = {{"step", "reconnected"}};
    step.update(state());
    step["pages"] = co_await otherPages(nullptr);
    _report.add(step);
}

void SilenceJourney::fail(const QString& why)
{
    // The steps reported so far stay in the file beside the error and show how far the journey
    // came.
    _report.fail(why);
}
