/*
 * Plays a user's session from the first consent dialog to the disconnect and records what the
 * screen shows at each step. run() awaits the steps in a fixed order: the consents come first
 * because the device menu is prepared after them, and connecting stores the adapter key that
 * disconnecting needs. The steps click real widgets, wait on conditions that look the widgets up
 * afresh, and pass a JSON entry to reportShown() or report(), which add the snack bars and the
 * screenshot. The simulated BMS lives in the same process, so one step changes its state directly
 * and waits for the monitor to follow.
 */
#include "user_journey.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTextStream>

#include "fake_vendor_can_device.h"
#include "privacy/privacy_preferences.h"
#include "session_robot.h"
#include "view/header_view.h"
#include "view/my_app.h"
#include "view/pages/monitor/cell_voltage_chart_card.h"
#include "view/pages/monitor/cell_voltage_vertical_chart.h"
#include "view/pages/monitor/monitor_overview_tile.h"
#include "view/pages/monitor/monitor_value_tile.h"
#include "view/pages/monitor_view.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/device_card.h"
#include "view/widgets/header_connection_button.h"
#include "view_model/menu_view_model.h"

using namespace session_robot;

namespace {
// How long the application may take for one step; generous for a loaded machine.
// The fake vendor library wires the simulated BMS to the adapter's first channel.
const QString kSimulatedAdapter = QStringLiteral("GC_CAN1");

// Waits for a condition of the step; a step that does not come stops the journey.
HeaderView* header()
{
    MyApp* app = frame();
    return app ? app->findChild<HeaderView*>() : nullptr;
}

// Null as long as the window does not exist or holds no monitor view. run() waits for a result
// before its first step, and the value readers below turn a null into an empty text.
MonitorView* monitor()
{
    MyApp* app = frame();
    return app ? app->findChild<MonitorView*>() : nullptr;
}

const char* stateName(HeaderConnectionButton::State state)
{
    switch (state) {
    case HeaderConnectionButton::State::connected: return "connected";
    case HeaderConnectionButton::State::connecting: return "connecting";
    // Idle leaves the switch for the return below it, which also ends the function for a value
    // outside the enumerators.
    case HeaderConnectionButton::State::idle: break;
    }
    return "idle";
}

// Read once and merged into the connected and disconnected entries, not polled; a missing header
// is therefore an error here, while the lookups above just return null.
Json headerState()
{
    HeaderView* view = header();
    if (!view)
        throw std::runtime_error("the header is missing");
    return {{"headerState", stateName(view->connectionButton()->state())},
            {"headerText", text(view->connectionButton()->text())},
            {"headerSerial", text(view->serialLabel()->text())}};
}

// A missing monitor or tile gives an empty text instead of an error, so the wait conditions can
// poll this at any moment.
QString overviewValue(MonitorMetric metric)
{
    MonitorOverviewTile* tile = monitor() ? monitor()->overviewTile(metric) : nullptr;
    return tile ? tile->value() : QString();
}

QString tileValue(MonitorMetric metric)
{
    MonitorValueTile* tile = monitor() ? monitor()->valueTile(metric) : nullptr;
    return tile ? tile->value() : QString();
}

// Passes over the dialog that was just answered, which may stay visible for a moment after its
// click and would otherwise be taken for the second one. While nothing has been answered the
// pointer is null and excludes nothing. If both dialogs were visible, the cloud one would be
// returned first.
QWidget* consentDialog(const QPointer<QWidget>& answered)
{
    for (const char* name : {"cloudConsentDialog", "diagnosticsConsentDialog"})
        if (QWidget* dialog = visibleWidget(QString::fromLatin1(name)); dialog && dialog != answered)
            return dialog;
    return nullptr;
}

// Searches all widgets of the application, not just the main window's. An empty key accepts the
// first usable card, any other key must match exactly. Disabled cards are skipped, so a wait on
// this function also waits until the card can be clicked.
DeviceCard* visibleDeviceCard(const QString& key = {})
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* card = qobject_cast<DeviceCard*>(widget))
            if (card->isVisible() && card->isEnabled() && (key.isEmpty() || card->key() == key))
                return card;
    return nullptr;
}

} // namespace

UserJourney::UserJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("journey.json")))
{
}

QCoro::Task<void> UserJourney::run()
{
    QDir().mkpath(_folder);
    // The monitor belongs to the condition because the later steps look it up inside the window
    // and use it.
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible() && monitor(); };
    co_await expect(shown, "the application window");
    frame()->resize(1360, 1000); // the desktop layout
    report({{"step", "window"}});
    co_await answerConsentDialogs();
    co_await connectThroughThePanel();
    co_await readTheMonitor();
    co_await changeTheSimulator();
    co_await disconnect();
    _report.finish();
}

void UserJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> UserJourney::answerConsentDialogs()
{
    PrivacyPreferences& preferences = PrivacyPreferences::instance();
    MenuViewModel& menu = MenuViewModel::instance();
    // A guarded pointer, which turns null when the dialog is destroyed, so it can still be
    // compared and tested in later turns of the event loop.
    QPointer<QWidget> answered;
    // A clean profile holds neither decision: two dialogs, each answered as it comes.
    for (int i = 0; i < 2; ++i) {
        const std::function<bool()> asked = [&answered] { return consentDialog(answered) != nullptr; };
        co_await expect(asked, "a consent dialog");
        QPointer<QWidget> dialog = consentDialog(answered);
        const QString name = dialog->objectName();
        // The decisions are read before the click, so the entry shows what was stored while the
        // dialog was still asking.
        const Json step = {{"step", "consentDialog"},
                           {"dialog", text(name)},
                           {"title", text(dialog->accessibleName())},
                           {"cloudUploadDecided", preferences.hasCloudUploadDecision()},
                           {"diagnosticsDecided", preferences.hasDiagnosticsDecision()},
                           {"menuPrepared", menu.initialized()}};
        const char* shot = name == QLatin1String("cloudConsentDialog") ? "cloud-consent" : "diagnostics-consent";
        co_await reportShown(step, shot);
        // reportShown() has let the event loop run for 300 ms, in which the dialog may have been
        // hidden or deleted; the guarded pointer turns that into a clear error.
        if (!dialog || !dialog->isVisible())
            throw std::runtime_error("the consent dialog went away without an answer");
        const QString agree = name == QLatin1String("cloudConsentDialog") ? QStringLiteral("cloudConsentAgree")
                                                                          : QStringLiteral("diagnosticsConsentAgree");
        click(dialog->findChild<QAbstractButton*>(agree), "Agree and Continue");
        // Set before the wait, which watches this pointer, and kept for the next pass, where
        // consentDialog() skips the dialog it names.
        answered = dialog;
        // Hidden and deleted both count as closed, whichever the application does with an answered
        // dialog.
        const std::function<bool()> gone = [&answered] { return !answered || !answered->isVisible(); };
        co_await expect(gone, "the answered consent dialog to close");
    }
    // The start-up sequence goes on to prepare the device menu once both are stored.
    const std::function<bool()> stored = [&] { return !preferences.busy() && menu.initialized(); };
    co_await expect(stored, "the stored consents and the prepared device menu");
    // These values come from the preferences and not from the clicks, so the entry shows whether
    // the answers arrived there.
    report({{"step", "consentsStored"},
            {"cloudUpload", preferences.cloudUploadEnabled()},
            {"diagnostics", preferences.diagnosticsEnabled()},
            {"menuPrepared", menu.initialized()}});
}

// Used for connecting and for disconnecting. It returns once the panel is visible, so callers can
// go straight on to wait for its chips and cards.
QCoro::Task<void> UserJourney::openDevicePanel()
{
    click(header()->connectionButton(), "the header's connection button");
    const std::function<bool()> open = [] { return visibleWidget(QStringLiteral("deviceConnectionPanel")) != nullptr; };
    co_await expect(open, "the device panel");
}

QCoro::Task<void> UserJourney::connectThroughThePanel()
{
    co_await openDevicePanel();
    const std::function<bool()> chips = [] { return visibleButton(QStringLiteral("commTypeChip_GC_CAN")) != nullptr; };
    co_await expect(chips, "the GC_CAN transport chip");
    // The transports are taken from the view model, in its order, while the wait above has already
    // proved that the GC_CAN chip is on screen.
    Json transports = Json::array();
    for (const QString& key : MenuViewModel::instance().communicationTypes())
        transports.push_back(text(key));
    const Json panelStep = {{"step", "devicePanel"}, {"transports", transports}};
    co_await reportShown(panelStep, "device-panel");

    co_await pressWhenShown(QStringLiteral("commTypeChip_GC_CAN"), "the GC_CAN transport");
    const std::function<bool()> listed = [] { return visibleDeviceCard(kSimulatedAdapter) != nullptr; };
    co_await expect(listed, "the GC CAN adapter in the device list");
    DeviceCard* card = visibleDeviceCard(kSimulatedAdapter);
    const MenuViewModel& menu = MenuViewModel::instance();
    Json listedKeys = Json::array();
    for (const auto& [key, device] : menu.devices())
        listedKeys.push_back(text(key));
    // Kept as a member because disconnect() has to find the same adapter again in a newly opened
    // panel.
    _adapterKey = card->key();
    // Transport and speed are optional in the view model; an unset one is recorded as an empty
    // text.
    const Json adapterStep = {{"step", "adapter"},
                              {"transport", text(menu.communicationType().value_or(QString()))},
                              {"speed", text(menu.commSpeed().value_or(QString()))},
                              {"listed", listedKeys},
                              {"key", text(card->key())},
                              {"name", text(card->nameLabel()->text())}};
    co_await reportShown(adapterStep, "adapter");
    // Looked up again by its key: the pause inside reportShown() lets events run, and the list may
    // have replaced its cards since the first lookup.
    click(visibleDeviceCard(_adapterKey), "the adapter");
    // The connected state alone does not end the wait: it goes on while the serial label still
    // contains a lower-case "x", so the entry below is made after that letter has gone.
    const std::function<bool()> connected = [] {
        HeaderView* view = header();
        return view->connectionButton()->state() == HeaderConnectionButton::State::connected &&
            !view->serialLabel()->text().contains(QLatin1Char('x'));
    };
    co_await expect(connected, "the header to show the connected BMS");
    Json step = {{"step", "connected"}, {"key", text(_adapterKey)}};
    // Adds the header's three values to the entry; their keys differ from the two set above, so
    // nothing is overwritten.
    step.update(headerState());
    co_await reportShown(step, "connected");
}

QCoro::Task<void> UserJourney::readTheMonitor()
{
    // The panel covers the page; the user closes it to watch the monitor.
    co_await pressWhenShown(QStringLiteral("adaptivePanelClose"), "the panel's close button");
    // Needs all of these at the same time: a visible monitor out of its loading state, a voltage
    // text that does not begin with "--", and the device panel gone from in front of it.
    const std::function<bool()> live = [] {
        MonitorView* view = monitor();
        return view && view->isVisible() && !view->isShowingLoadingState() &&
            !overviewValue(MonitorMetric::voltage).startsWith(QLatin1String("--")) &&
            visibleWidget(QStringLiteral("deviceConnectionPanel")) == nullptr;
    };
    co_await expect(live, "live values on the monitor");
    // The chart's bars grow into place.
    const std::function<bool()> grown = [] {
        // Not animating may also be true before any bar exists, so the graph must hold bars before
        // the end of the animation counts.
        CellVoltageChartCard* chart = monitor()->chartCard();
        return chart && chart->verticalChart() && !chart->verticalChart()->graph().graphs.empty() &&
            !chart->verticalChart()->isAnimating();
    };
    co_await expect(grown, "the cell voltage bars");
    MonitorView* view = monitor();
    Json bars = Json::array();
    if (CellVoltageChartCard* chart = view->chartCard(); chart && chart->verticalChart())
        for (const GraphModel& bar : chart->verticalChart()->graph().graphs)
            bars.push_back(bar.toY);
    // The values are read here, before the pause in reportShown(); on a live monitor the picture
    // can therefore show slightly newer ones than the entry.
    const Json step = {{"step", "monitor"},
                       {"voltage", text(overviewValue(MonitorMetric::voltage))},
                       {"current", text(overviewValue(MonitorMetric::current))},
                       {"minCellVoltage", text(tileValue(MonitorMetric::minVoltage))},
                       {"maxCellVoltage", text(tileValue(MonitorMetric::maxVoltage))},
                       {"voltageDifference", text(view->voltageDifferencePill()->text())},
                       {"minTemperature", text(tileValue(MonitorMetric::minTemperature))},
                       {"maxTemperature", text(tileValue(MonitorMetric::maxTemperature))},
                       {"mosTemperature", text(view->mosTemperaturePill()->text())},
                       {"cellBars", bars}};
    co_await reportShown(step, "monitor");
}

QCoro::Task<void> UserJourney::changeTheSimulator()
{
    // Must be read before the simulator is changed, since the wait below compares the screen with
    // this text.
    const QString before = overviewValue(MonitorMetric::voltage);
    // A reference into the running simulator, not a copy: the subtraction changes the state of the
    // simulated BMS itself. A pack at 52000 mV, for example, goes to 50130 mV.
    SimBmsState& state = FakeVendorCanDevice::instance().simulator().state();
    state.baseInfo.voltageMv -= 1870;
    const std::uint32_t voltageMv = state.baseInfo.voltageMv;
    // Any new text ends the wait; no exact value is demanded. The entry holds the simulator's
    // voltage and the texts before and after, so they can be compared there.
    const std::function<bool()> followed = [&before] { return overviewValue(MonitorMetric::voltage) != before; };
    co_await expect(followed, "the monitor to follow the simulator's pack voltage");
    const Json step = {{"step", "change"},
                       {"simulatorVoltageMv", voltageMv},
                       {"voltageBefore", text(before)},
                       {"voltage", text(overviewValue(MonitorMetric::voltage))}};
    co_await reportShown(step, "changed");
}

QCoro::Task<void> UserJourney::disconnect()
{
    co_await openDevicePanel();
    // The conditions capture this local by reference. It lives in the coroutine's frame, so it
    // outlasts the waits that poll them.
    const QString key = _adapterKey;
    const std::function<bool()> listed = [&key] { return visibleDeviceCard(key) != nullptr; };
    co_await expect(listed, "the connected adapter in the device panel");
    // The same click that connected the adapter disconnects it when its card is the connected one.
    click(visibleDeviceCard(key), "the connected adapter");
    const std::function<bool()> idle = [] {
        return header()->connectionButton()->state() == HeaderConnectionButton::State::idle;
    };
    co_await expect(idle, "the header to show the disconnected state");
    Json step = {{"step", "disconnected"}};
    // The header is read as soon as it turns idle, before the wait for the card, so the entry
    // holds the state at that moment.
    step.update(headerState());
    // The panel offers the adapter again once the disconnect has finished.
    const std::function<bool()> offered = [&key] { return visibleDeviceCard(key) != nullptr; };
    // The card has to be enabled as well as visible, as visibleDeviceCard() demands; one that is
    // still disabled keeps this waiting. Only after that is the flag below set.
    co_await expect(offered, "the adapter to be offered again");
    step["adapterOfferedAgain"] = true;
    co_await reportShown(step, "disconnected");
}

// The entry is held by reference across the pause, so it must outlive the await; the callers await
// at once with a local of their own.
QCoro::Task<void> UserJourney::reportShown(const Json& step, const char* screenshot)
{
    // What the user sees a moment later: pending layouts and repaints have run.
    co_await sleepFor(Millis(300));
    report(step, screenshot);
}

void UserJourney::report(Json step, const char* screenshot)
{
    // Snack bars are gathered at the moment of reporting, from all widgets of the application.
    // With none visible the entry still gets the key, with an empty array.
    Json snackBars = Json::array();
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* bar = qobject_cast<AppSnackBar*>(widget); bar && bar->isVisible())
            snackBars.push_back(text(bar->message()));
    step["snackBars"] = snackBars;
    if (screenshot) {
        // The counter rises only for entries with a picture, so the numbers have no gaps. It is
        // padded to two digits: after the two consent dialogs the device panel becomes
        // journey-03-device-panel.png.
        const QString file = QStringLiteral("journey-%1-%2.png").arg(++_shots, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(screenshot));
        saveWindow(QDir(_folder).filePath(file));
        step["screenshot"] = text(file);
    }
    // Printed before the next line moves the entry into the report and leaves this one unusable.
    QTextStream(stderr) << "journey step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
