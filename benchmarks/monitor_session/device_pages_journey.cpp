/*
 * Takes the running application through the log and chart pages against a simulated BMS and
 * records what the pages show beside what the simulator holds. run() awaits its stages one after
 * another, and each relies on the one before: prepare() fills the simulator's log, grants the
 * features and connects, the log is read before it is cleared, and the chart is saved from the
 * page that watchTheCharts() left open. The stages act on the real widgets, then wait with
 * expect() until the view and its model have settled before reading them. Results go through
 * report() into one JSON report, with PNG shots and the saved workbook in the same folder.
 */
#include "device_pages_journey.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QScrollBar>
#include <QTextStream>
#include <QWheelEvent>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/user_permissions.h"
#include "fake_vendor_can_device.h"
#include "generated/app_localizations.h"
#include "model/bms_model/log_event.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/chart/chart_card.h"
#include "view/pages/chart_view.h"
#include "view/pages/log/log_record_list_model.h"
#include "view/pages/log_view.h"
#include "view/theme_provider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/chart_view_model.h"
#include "view_model/log_view_model.h"
#include "view_model/menu_view_model.h"

using namespace session_robot;

namespace {

// Looks the page up afresh on each call, so no caller has to keep a pointer while the event loop
// runs. Null when there is no window or the page has not been created.
LogView* logView()
{
    MyApp* app = frame();
    return app ? app->findChild<LogView*>() : nullptr;
}

ChartView* chartView()
{
    MyApp* app = frame();
    return app ? app->findChild<ChartView*>() : nullptr;
}

// The rows of the page's list, as its model gives them to the list view.
Json shownRecords()
{
    Json rows = Json::array();
    const LogRecordListModel* records = logView()->records();
    auto field = [records](int row, int role) { return text(records->index(row).data(role).toString()); };
    // The null test on records comes first in the condition, so a page without a model gives an
    // empty array and field() is never called. The page itself must exist, as logView() is used
    // directly above.
    for (int row = 0; records && row < records->rowCount(); ++row)
        rows.push_back({{"event", field(row, LogRecordListModel::EventRole)},
                        {"time", field(row, LogRecordListModel::TimeRole)},
                        {"value", field(row, LogRecordListModel::ValueRole)},
                        {"location", field(row, LogRecordListModel::LocationRole)}});
    return rows;
}

// A varied log: every event code of the BMS in turn, on successive days, at record
// indices 1 to 25 (the page reads from index 1; the simulator numbers from 0).
std::vector<SimLogRecord> simulatedLog()
{
    // There are 25 codes and the loop below indexes them with i, so kLogRecords must not be larger
    // than 25.
    const std::uint8_t codes[] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 26, 27, 28,
                                  29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 51, 52};
    // This record sits at index 0, which the page does not read, so the simulator holds one record
    // more than the page can list.
    std::vector<SimLogRecord> log{{24, 1, 1, 0, 54, 0, 3000}};
    // The remainders keep the fields in range while i grows: 1 to 12, 0 to 23 and 1 to 16. For i =
    // 13 the record is {24, 2, 14, 13, 29, 14, 3030}: 1 + 13 % 12 = 2, codes[13] = 29, 13 % 16 + 1
    // = 14 and 2900 + 130 = 3030.
    for (int i = 0; i < DevicePagesJourney::kLogRecords; ++i)
        log.push_back({std::uint8_t(24), std::uint8_t(1 + i % 12), std::uint8_t(1 + i), std::uint8_t(i % 24),
                       codes[i], std::uint8_t(i % 16 + 1), std::uint16_t(2900 + 10 * i)});
    return log;
}

// Writes one recorded sample as the values a saved workbook row can be compared with. The time is
// given twice: timeMs does not depend on the time zone, while localTime is text in the zone of the
// machine that runs the journey, cut to whole seconds.
Json sampleJson(const DynamicData& d)
{
    Json cells = Json::array();
    for (int v : d.cellVoltage())
        cells.push_back(v);
    Json temperatures = Json::array();
    for (double t : d.temperature())
        temperatures.push_back(t);
    Json balance = Json::array();
    for (int b : d.cellBalance)
        balance.push_back(b);
    const BaseInfo& b = d.baseInfo;
    return {{"timeMs", d.time.toMSecsSinceEpoch()},
            {"localTime", text(d.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))},
            {"serial", text(d.serial)},
            {"hardwareVersion", text(d.version.hardwareVersion)},
            {"firmwareVersion", text(d.version.firmwareVersion)},
            {"voltageMv", b.voltageMv},
            {"currentMa", b.currentMa},
            {"socPercent", b.socPercent},
            {"remainingCapacityMah", b.remainingCapacityMah},
            {"fullChargeCapacityMah", b.fullChargeCapacityMah},
            {"highestTemperatureC", b.highestTemperatureC},
            {"lowestTemperatureC", b.lowestTemperatureC},
            {"mosTemperatureC", b.mosTemperatureC},
            {"statusWord", b.batteryStatus.statusWord},
            {"cellBalance", balance},
            {"cellVoltageMax", d.cellVoltageMax()},
            {"cellVoltageMin", d.cellVoltageMin()},
            {"cells", cells},
            {"temperatures", temperatures}};
}
} // namespace

// The report's path is built from _folder, not from the parameter, which has been moved from. This
// needs _folder to be declared before _report in the class, because members are initialised in
// order of declaration.
DevicePagesJourney::DevicePagesJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("pages.json")))
{
}

QCoro::Task<void> DevicePagesJourney::run()
{
    QDir().mkpath(_folder);
    co_await prepare();
    co_await readTheLog();
    co_await clearTheLog();
    co_await watchTheCharts();
    co_await saveTheChart();
    _report.finish();
}

void DevicePagesJourney::fail(const QString& why)
{
    _report.fail(why);
}

// Brings the application to the state the later stages take for granted: desktop width, consents
// given, three features allowed, a filled simulator log and a connected device.
QCoro::Task<void> DevicePagesJourney::prepare()
{
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    frame()->resize(1360, 1000);  // the desktop layout
    co_await agreeToBothConsents();
    // A user who signed in before: the stored grant allows the chart and both log features.
    const CachedAccess grant(QStringLiteral("journey-user"),
                             {QStringLiteral("charts.read"), QStringLiteral("logs.read"), QStringLiteral("logs.clear")},
                             {QStringLiteral("ZWB")}, QDateTime::currentDateTimeUtc().addSecs(-60));
    // The grant must be written before restoreCache() is awaited, since the restore is what turns
    // the stored entry into live permissions. The wait below then confirms it by the two
    // navigation entries.
    PreferencesAccessCache().write({{"version", 1}, {"signedOut", false}, {"snapshot", grant.toJson()}});
    co_await UserPermissions::instance().restoreCache();
    const std::function<bool()> pages = [] {
        return visibleButton(QStringLiteral("navItem_logs")) && visibleButton(QStringLiteral("navItem_charts"));
    };
    co_await expect(pages, "the log and chart pages in the navigation");

    // The log is in place before the connection is made, so whatever the application reads from
    // the BMS later comes from these records.
    FakeVendorCanDevice::instance().simulator().state().log = simulatedLog();
    MenuViewModel& menu = MenuViewModel::instance();
    const std::function<bool()> prepared = [&menu] { return menu.initialized(); };
    co_await expect(prepared, "the device menu");
    co_await menu.selectCommunicationType(MenuViewModel::kGcCan);
    co_await menu.getDevicesListStart();
    const std::function<bool()> listed = [&menu] { return !menu.devices().empty(); };
    co_await expect(listed, "the simulated adapter");
    // Copies the key of the first listed device, so it stays valid through the connection even if
    // the device list changes meanwhile.
    const QString key = menu.devices().entries().front().first;
    co_await menu.connectDeviceClicked(key);
    report({{"step", "prepared"},
            {"logsRead", UserPermissions::instance().allows(AppFeature::logsRead)},
            {"logsClear", UserPermissions::instance().allows(AppFeature::logsClear)},
            {"chartsRead", UserPermissions::instance().allows(AppFeature::chartsRead)}});
}

// The text behind name is not copied, only the pointer, so it must outlive the awaited task; the
// callers pass string literals. It serves both as the end of the object name, "logs" giving
// navItem_logs, and as the description of the wait.
QCoro::Task<void> DevicePagesJourney::openPage(const char* name)
{
    // The navigation follows the permissions, which settle on a queued call after the
    // connection: wait for the entry instead of assuming it is already there.
    const QString object = QStringLiteral("navItem_") + QString::fromLatin1(name);
    co_await pressWhenShown(object, name);
}

// Saves the window once per theme, for example log-narrow-page-light.png and
// log-narrow-page-dark.png for "log-narrow". It waits for the theme to settle before each shot,
// and again after going back to light, so the caller continues with a window that is no longer
// changing.
QCoro::Task<void> DevicePagesJourney::screenshots(const char* page)
{
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        saveWindow(QDir(_folder).filePath(QStringLiteral("%1-page-%2.png").arg(QLatin1String(page), QLatin1String(suffix))));
    }
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
}

// Reads the log page by page to its end, then shows the same records as cards and in Chinese. It
// ends at desktop width and in English, which the later stages depend on.
QCoro::Task<void> DevicePagesJourney::readTheLog()
{
    co_await openPage("logs");
    // Ten rows alone are not enough: the model must have stopped loading and the page must have no
    // refresh waiting, or the labels read next could still be the old ones.
    const std::function<bool()> firstPage = [] {
        LogView* view = logView();
        return view && view->isVisible() && !view->model().isLoading() && !view->refreshPending() &&
            view->rowCount() == 10;
    };
    co_await expect(firstPage, "the first page of the log");
    report({{"step", "logFirstPage"}, {"count", logView()->rowCount()}, {"records", shownRecords()},
            {"countText", text(logView()->countLabel()->text())},
            {"headings", [] { Json h = Json::array(); for (const QString& s : logView()->columnHeadings()) h.push_back(text(s)); return h; }()}});

    // The user scrolls to the end of the list (or turns the wheel there) for the next pages.
    for (int expected : {20, 25, 25}) {
        // The expected counts follow from pages of 10 over 25 records: 10 + 10 = 20, then the last
        // 5 make 25. The third pass asks again at the end and must leave the count at 25.
        LogView* view = logView();
        QScrollBar* bar = view->list()->verticalScrollBar();
        // A scroll bar emits no change when it is set to the value it already has, so moving it
        // only works while it is clearly short of its maximum. When the list fits the window or
        // already stands near the end, a wheel turn is sent instead.
        if (bar->maximum() > 0 && bar->value() < bar->maximum() - LogView::kLoadDistance) {
            bar->setValue(bar->maximum());
        } else {
            QWidget* viewport = view->list()->viewport();
            const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
            // The angle delta of -120 is one notch of an ordinary mouse wheel, turned towards the
            // user, so the list is asked to go down.
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
        }
        // The page is looked up again here because the condition runs later, on other turns of the
        // event loop. From 25 rows on, the indicator must also say that nothing more is left, so a
        // full count with a stale indicator does not pass.
        const std::function<bool()> loaded = [expected] {
            LogView* v = logView();
            // The indicator line follows the model at the page's next refresh.
            return !v->model().isLoading() && !v->refreshPending() && v->rowCount() == expected &&
                (expected < 25 || v->model().loadIndicator() == LogViewModel::IndicatorState::nothingMore);
        };
        co_await expect(loaded, "the next page of the log");
    }
    report({{"step", "logAllPages"}, {"count", logView()->rowCount()}, {"records", shownRecords()},
            {"indicator", text(logView()->indicatorLabel()->text())}});
    co_await screenshots("log");

    // The same records as cards in a narrow window, then the desktop table again.
    frame()->resize(600, 1000);
    // Waits for the layout itself and not just the resize: the page must have left the table form
    // and the list's viewport must really be narrower than 600 pixels.
    const std::function<bool()> cards = [] {
        LogView* v = logView();
        return !v->refreshPending() && !v->showsTable() && v->list()->viewport()->width() < 600;
    };
    co_await expect(cards, "the log as cards");
    report({{"step", "logNarrow"}, {"count", logView()->rowCount()}, {"table", logView()->showsTable()},
            {"headings", Json(logView()->columnHeadings().size())}});
    co_await screenshots("log-narrow");
    frame()->resize(1360, 1000);
    // Back at the end of the shorter table, the list may ask the log's end once more.
    const std::function<bool()> table = [] {
        return !logView()->refreshPending() && logView()->showsTable() && !logView()->model().isLoading();
    };
    co_await expect(table, "the log as a table again");

    // The same list in Chinese: the page takes the language at its next refresh.
    const std::function<bool()> retranslated = [] { return !logView()->refreshPending(); };
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers before it returns, so the page has handled the change when the wait
    // begins. The wait only checks that no refresh is pending; started before this call, it could
    // pass at once with the old language still shown.
    QCoreApplication::sendEvent(logView(), &change);
    co_await expect(retranslated, "the log page in Chinese");
    report({{"step", "logChinese"}, {"records", shownRecords()}, {"countText", text(logView()->countLabel()->text())}});
    saveWindow(QDir(_folder).filePath(QStringLiteral("log-page-zh.png")));
    // English has to be back before the next stages, which compare the snack bar with the English
    // text "Operation successful".
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    QCoreApplication::sendEvent(logView(), &change);
    co_await expect(retranslated, "the log page in English again");
}

QCoro::Task<void> DevicePagesJourney::clearTheLog()
{
    // Taken before the press, so that bmsCaughtUp() has a starting point that cannot already
    // include what the press causes.
    const std::uint64_t requests = bmsRequests();
    co_await pressWhenShown(QStringLiteral("logClearButton"), "Clear logs");
    const std::function<bool()> asked = [] { return visibleButton(QStringLiteral("logClearConfirm")) != nullptr; };
    co_await expect(asked, "the clear confirmation");
    // Whatever the press asked of the BMS has reached it once the device model caught up.
    const std::function<bool()> caughtUp = [requests] { return bmsCaughtUp(requests); };
    co_await expect(caughtUp, "the device model to run what was asked before the confirmation");
    // Shows whether the press alone touched the log. With nothing cleared before the confirmation,
    // this is kLogRecords plus the record at index 0.
    const std::size_t beforeConfirm = FakeVendorCanDevice::instance().simulator().state().log.size();
    co_await pressWhenShown(QStringLiteral("logClearConfirm"), "the confirmation");
    // Joins the signs of a finished clear: no rows, no loading or refresh under way, the empty
    // state on show and the success notice. The report below then reads the simulator's own record
    // count, so the page is not the only witness.
    const std::function<bool()> cleared = [] {
        LogView* v = logView();
        return v->rowCount() == 0 && !v->model().isLoading() && !v->refreshPending() && v->showsEmptyState() &&
            snackText() == QStringLiteral("Operation successful");
    };
    co_await expect(cleared, "the cleared log");
    report({{"step", "logCleared"},
            {"simulatorRecordsBeforeConfirm", beforeConfirm},
            {"simulatorRecords", FakeVendorCanDevice::instance().simulator().state().log.size()},
            {"count", logView()->rowCount()},
            {"countText", text(logView()->countLabel()->text())},
            {"emptyTitle", text(logView()->emptyState()->titleLabel()->text())},
            {"snackBar", text(snackText())}});
}

// Changes the simulated measurements while the chart page is open and checks that the newest point
// follows. The points before and after go into the report under their series names.
QCoro::Task<void> DevicePagesJourney::watchTheCharts()
{
    co_await openPage("charts");
    ChartViewModel& model = ChartViewModel::instance();
    const std::function<bool()> drawn = [&model] {
        ChartView* view = chartView();
        return view && view->isVisible() && !view->isShowingLoadingState() && model.saveData().size() >= 3;
    };
    co_await expect(drawn, "the charts with samples");
    // The lambda's deduced return type is a value, so before and after are copies and stay as they
    // were when newer points arrive.
    auto last = [&model] { return model.showData().back(); };
    const ChartPoint before = last();
    SimBmsState& sim = FakeVendorCanDevice::instance().simulator().state();
    sim.baseInfo.currentMa = 8400;
    // The field counts tenths of a kelvin: 2731 stands for 0 °C, so 2731 + 452 = 3183 reads as
    // 45.2 °C.
    sim.baseInfo.mosTemperature = std::uint16_t(2731 + 452);  // 45.2 °C
    // The wait below expects 3390 as the highest cell voltage, so no other simulated cell may be
    // above it.
    sim.cellVoltagesMv[3] = 3390;
    // Current and cell voltage must both have arrived in the same newest point, so a point with
    // only one of the changes is not accepted. The temperature is not waited for.
    const std::function<bool()> moved = [&] {
        return last().value(ChartSeriesKey::current) == 8400 && last().value(ChartSeriesKey::cellVoltageMax) == 3390;
    };
    co_await expect(moved, "the series to follow the simulator");
    const ChartPoint after = last();
    auto values = [](const ChartPoint& p) {
        Json v = Json::object();
        for (ChartSeriesKey key : kChartSeriesKeys)
            v[text(chartSeriesKeyName(key))] = p.value(key);
        return v;
    };
    // visibleCards is a single flag that is true only when the current, temperature and cell cards
    // are all visible.
    report({{"step", "chartsMoved"},
            {"before", values(before)},
            {"after", values(after)},
            {"samples", model.saveData().size()},
            {"visibleCards", chartView()->card(ChartView::Panel::current)->isVisible() &&
                                 chartView()->card(ChartView::Panel::temperature)->isVisible() &&
                                 chartView()->card(ChartView::Panel::cell)->isVisible()},
            {"currentAxis", {model.currentAxisMin(), model.currentAxisMax()}}});
    co_await sleepFor(Millis(2500));
    co_await screenshots("chart");
}

QCoro::Task<void> DevicePagesJourney::saveTheChart()
{
    // The user keeps the offered name and picks the folder.
    const QString path = QDir(_folder).filePath(QStringLiteral("ZWB-1234.xlsx"));
    // A workbook left by an earlier run would satisfy the existence test below before this run had
    // written anything.
    QFile::remove(path);
    // The workbook is built from the samples held at the press, in the same turn of the
    // event loop: these are the rows it must hold.
    const std::function<bool()> ready = [] { return visibleButton(QStringLiteral("chartSave")) != nullptr; };
    co_await expect(ready, "the Save button");
    Json samples = Json::array();
    const ChartSampleStore& recording = ChartViewModel::instance().saveData();
    for (std::size_t i = 0; i < recording.size(); ++i)
        samples.push_back(sampleJson(recording.sample(i)));
    // No co_await may come between the loop above and this press: it would let the event loop add
    // samples, and the workbook could then hold rows that the report lacks.
    click(visibleButton(QStringLiteral("chartSave")), "Save");
    const std::function<bool()> asked = [] { return visibleWidget(QStringLiteral("saveFileDialog")) != nullptr; };
    co_await expect(asked, "the save dialog");
    auto* dialog = qobject_cast<QFileDialog*>(visibleWidget(QStringLiteral("saveFileDialog")));
    // Read before the directory is changed, so the report holds the name and title the dialog came
    // up with by itself.
    const QStringList offered = dialog->selectedFiles();
    const QString title = dialog->windowTitle();
    dialog->setDirectory(_folder);
    const std::function<bool()> chosen = [dialog, &path] { return dialogChooses(*dialog, path); };
    co_await expect(chosen, "the save dialog to offer the file in the folder");
    // accept() is protected in QFileDialog but public in QDialog. The call through the base is
    // virtual, so the file dialog's own handling of the chosen file still runs.
    static_cast<QDialog*>(dialog)->accept();  // what the dialog's Save button does
    // Both parts are needed: the file can exist while it is still being written, and the clearing
    // of the log ends with the same success text.
    const std::function<bool()> saved = [&path] {
        return QFile::exists(path) && snackText() == QStringLiteral("Operation successful");
    };
    co_await expect(saved, "the written workbook");
    // Only the file name of the offered path is reported, without its folder, and an empty text if
    // the dialog offered nothing.
    report({{"step", "chartSaved"},
            {"dialogTitle", text(title)},
            {"offeredName", text(offered.isEmpty() ? QString() : QFileInfo(offered.first()).fileName())},
            {"file", text(path)},
            {"snackBar", text(snackText())},
            {"samples", samples}});
}

// Prints the step's name to stderr as progress before the object is moved into the report, since
// it cannot be read after the move. A step without a name prints as empty text.
void DevicePagesJourney::report(Json step)
{
    QTextStream(stderr) << "pages step: " << QString::fromStdString(step.value("step", std::string())) << "\n";
    _report.add(std::move(step));
}
