/*
 * Plays a user's session on the control page, from a restored sign-in and a connected adapter
 * through the commands and a firmware installation to the same commands with the BMS disconnected.
 * Buttons are pressed by object name and the resulting snack bar is the answer; the simulator's
 * state is read directly to show what really reached the BMS. Most outcomes are recorded in the
 * report and not judged here, while a condition awaited with expect() has to come true for the
 * journey to go on. The order matters: prepare() makes the page usable, and the disconnected part
 * reads the status line left by the installation.
 */
#include "control_journey.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/user_permissions.h"
#include "core/clock.h"
#include "core/deployment_settings.h"
#include "fake_vendor_can_device.h"
#include "firmware_package_writer.h"
#include "model/bms_model/bms_model.h"
#include "session_robot.h"
#include "tools/window_ctrl.h"
#include "view/app_with_providers.h"
#include "view/color_contrast.h"
#include "view/my_app.h"
#include "view/pages/ctrl/ctrl_firmware_card.h"
#include "view/pages/ctrl_view.h"
#include "view/theme_provider.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/app_elided_label.h"
#include "view_model/ctrl_view_model.h"
#include "view_model/menu_view_model.h"
#include "view_model/monitor_view_model.h"

using namespace session_robot;

namespace {

// Gives the live state, so counters must be copied before an action if the difference is wanted
// afterwards.
SimBmsState& simState() { return FakeVendorCanDevice::instance().simulator().state(); }

AppSnackBar* snackBar()
{
    // Searches all widgets of the application, so the bar is found whatever its parent is. Null
    // means that no message is on screen, which is what the wait conditions test.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* bar = qobject_cast<AppSnackBar*>(widget); bar && bar->isVisible())
            return bar;
    return nullptr;
}

void dismissSnackBars()
{
    // Several bars can be up, so this goes on until none is visible. It ends only because
    // dismiss() takes a bar out of sight before it returns.
    while (AppSnackBar* bar = snackBar())
        bar->dismiss();
}

// Presses later, from the event loop: a button whose handler opens a dialog must not
// block the robot's own call.
void clickLater(QAbstractButton* button, const char* what)
{
    if (!button)
        throw std::runtime_error(std::string("no button to press for ") + what);
    // The button is also the timer's context: if it is destroyed before the event loop gets here,
    // the click is dropped and no dead pointer is used.
    QTimer::singleShot(0, button, [button] { button->click(); });
}

// Empty text stands for a label that is not shown as well as for one without text, so callers can
// report or await it without a null check.
QString labelText(const char* name)
{
    auto* label = qobject_cast<QLabel*>(visibleWidget(QString::fromLatin1(name)));
    return label ? label->text() : QString();
}

// What the control page shows of its firmware card's state and its title.
Json firmwareTexts(CtrlView* view)
{
    // The title and chip are read from the widgets directly, the other two through labelText(),
    // because those lines may be hidden. The view must not be null.
    CtrlFirmwareCard* card = view->firmwareCard();
    return Json{{"title", text(view->page()->header()->titleLabel()->text())},
                {"chip", text(card->cloudChip()->text())},
                {"checkError", text(labelText("ctrlCheckError"))},
                {"statusLine", text(labelText("ctrlDownloadState"))}};
}

QCoro::Task<void> pageRefreshed()
{
    // The view is looked up on each poll, and a page that is not visible counts as not yet
    // refreshed.
    const std::function<bool()> settled = [] {
        auto* view = qobject_cast<CtrlView*>(visibleWidget(QStringLiteral("ctrlView")));
        return view && !view->refreshPending();
    };
    co_await expect(settled, "the control page to refresh");
}

// The text and fill colour of every enabled button of the page as the window draws it
// (disabled ones are exempt from the contrast rule), with their contrast. The button is
// drawn without its icon, so that the text alone is read: the fill is its most common
// colour, the text the pixel furthest from it in contrast, in the middle band where the
// label runs (clear of the border).
Json buttonContrasts(QWidget* page)
{
    Json shown = Json::array();
    QWidget* window = page->window();
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->isEnabled() || button->text().trimmed().isEmpty())
            continue;
        const QIcon icon = button->icon();
        button->setIcon(QIcon());
        // Grabs the button's area from the window and not the button alone, so a transparent fill
        // is measured with the background the user sees behind it.
        const QImage image = window->grab(QRect(button->mapTo(window, QPoint(0, 0)), button->size())).toImage();
        // The icon is put back right after the grab, before any continue below could leave the
        // button without it.
        button->setIcon(icon);
        // The band is in logical pixels. A button of 100 by 40 gives x from 6 to 93 and y from 12
        // to 27.
        const QRect band = QRect(QPoint(0, 0), image.size() / image.devicePixelRatio())
                               .adjusted(6, button->height() * 3 / 10, -6, -button->height() * 3 / 10);
        std::map<QRgb, int> counts;
        const qreal scale = image.devicePixelRatio();
        // Converts the band to image pixels: at a scale of 2 the rows 12 to 27 become 24 to 54.
        // The alpha byte is set to opaque so that pixels differing only in alpha count as one
        // colour.
        for (int y = int(band.top() * scale); y <= int(band.bottom() * scale); ++y)
            for (int x = int(band.left() * scale); x <= int(band.right() * scale); ++x)
                ++counts[image.pixel(x, y) | 0xff000000u];
        // A button 12 pixels wide or less leaves an empty band. Skipping it also keeps
        // max_element() from returning an end iterator that would be dereferenced.
        if (counts.empty())
            continue;
        const QColor fill(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                              return a.second < b.second;
                          })->first);
        // Starts from the fill and moves to whichever colour contrasts more with it. Smoothed
        // glyph edges lie between the two colours and lose to the full text colour. If the band
        // has a single colour, text and fill come out the same.
        QColor textColor = fill;
        for (const auto& [pixel, count] : counts)
            if (ColorContrast::ratio(QColor(pixel), fill) > ColorContrast::ratio(textColor, fill))
                textColor = QColor(pixel);
        shown.push_back({{"name", text(button->objectName())},
                         {"text", text(button->text())},
                         {"fill", text(fill.name())},
                         {"textColor", text(textColor.name())},
                         {"contrast", ColorContrast::ratio(textColor, fill)}});
    }
    return shown;
}

void type(const char* name, const QString& value)
{
    auto* field = qobject_cast<QLineEdit*>(visibleWidget(QString::fromLatin1(name)));
    if (!field)
        throw std::runtime_error(std::string("no field ") + name);
    // Replaces the whole text at once and sends no key events, so an empty value clears the field.
    field->setText(value);
}
} // namespace

ControlJourney::ControlJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("control.json")))
{
}

void ControlJourney::fail(const QString& why)
{
    QTextStream(stderr) << "control failed: " << why << "\n";
    _report.fail(why);
}

QCoro::Task<void> ControlJourney::prepare()
{
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    // A fixed size keeps the pictures of different runs comparable.
    frame()->resize(1360, 1000);
    co_await agreeToBothConsents();
    // A user who signed in earlier: the grant the start-up sequence restores from the store.
    QStringList features;
    // The grant lists the features of the commands this journey presses and of the firmware
    // upgrade. A command added to run() may need its feature here too, or its button may not be
    // offered.
    for (AppFeature f : {AppFeature::currentOffset, AppFeature::currentCalibration, AppFeature::timeCalibration,
                         AppFeature::serialCalibration, AppFeature::reset, AppFeature::factoryReset,
                         AppFeature::firmwareUpgrade})
        features << featureId(f);
    CachedAccess grant(QStringLiteral("journey-user"), features, {QStringLiteral("ZWB")}, Clock::instance().nowUtc());
    // Must be written before restoreCache() below, which takes the grant from this store.
    PreferencesAccessCache().write(Json{{"version", 1}, {"signedOut", false}, {"snapshot", grant.toJson()}});
    co_await UserPermissions::instance().restoreCache();

    MenuViewModel& menu = MenuViewModel::instance();
    const std::function<bool()> ready = [&menu] { return menu.initialized(); };
    co_await expect(ready, "the device menu");
    // The adapter type is chosen before the list is started, and the list must have an entry
    // before its first key can be taken for the connection.
    co_await menu.selectCommunicationType(MenuViewModel::kGcCan);
    co_await menu.getDevicesListStart();
    const std::function<bool()> listed = [&menu] { return !menu.devices().empty(); };
    co_await expect(listed, "the GC CAN adapter");
    const QString key = menu.devices().entries().front().first;
    co_await menu.connectDeviceClicked(key);
    // Live data shows that the whole path to the simulated BMS works, not just that the adapter
    // was opened.
    const std::function<bool()> live = [] { return MonitorViewModel::instance().latestData().has_value(); };
    co_await expect(live, "live data");

    const QString nav = QStringLiteral("navItem_control");
    const std::function<bool()> navShown = [nav] { return visibleButton(nav) != nullptr; };
    co_await expect(navShown, "the control page's navigation entry");
    visibleButton(nav)->click();
    // A visible page may still be loading or have a refresh pending; the pictures and contrasts
    // would then be of an unfinished page.
    const std::function<bool()> page = [] {
        auto* view = qobject_cast<CtrlView*>(visibleWidget(QStringLiteral("ctrlView")));
        return view && !view->isShowingLoadingState() && !view->refreshPending();
    };
    co_await expect(page, "the control page");
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    // Dark comes first so that the loop ends in the light theme, in which the next steps start.
    for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        const QString file = mode == ThemeMode::dark ? QStringLiteral("control-dark.png") : QStringLiteral("control-light.png");
        saveWindow(QDir(_folder).filePath(file));
        QWidget* view = visibleWidget(QStringLiteral("ctrlView"));
        report({{"step", "screenshot"}, {"file", text(file)},
                {"theme", mode == ThemeMode::dark ? "dark" : "light"},
                {"buttons", view ? buttonContrasts(view) : Json::array()}});
    }
}

QCoro::Task<void> ControlJourney::gatewayFailure()
{
    const CtrlFirmwareFlow& flow = CtrlViewModel::instance().firmware();
    // This step needs a cloud service that cannot answer the update check: if the check succeeds,
    // the condition does not come true.
    const std::function<bool()> failed = [&flow] { return flow.cloudState() == FirmwareCloudState::failed; };
    co_await expect(failed, "the update check to fail");
    // Messages are cleared so that they do not cover the page in the pictures.
    dismissSnackBars();
    auto* view = qobject_cast<CtrlView*>(visibleWidget(QStringLiteral("ctrlView")));
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    Json shown = Json::object();
    for (const char* language : {"en", "zh"}) {
        useLanguage(QString::fromLatin1(language));
        // The labels take the new language at a refresh, so reading them straight after
        // useLanguage() could give the old one.
        co_await pageRefreshed();
        const std::function<bool()> told = [] { return !labelText("ctrlCheckError").isEmpty(); };
        co_await expect(told, "the check error on the page");
        shown[language] = firmwareTexts(view);
        // The texts are read once per language, the pictures taken once per language and theme,
        // four in all.
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            theme.toggleTheme(mode);
            co_await themeSettled();
            const QString file = QStringLiteral("control-gateway-%1-%2.png")
                                     .arg(QString::fromLatin1(language), mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            saveWindow(QDir(_folder).filePath(file));
        }
    }
    // English and light are restored for the steps that follow; their messages would otherwise be
    // recorded in Chinese.
    useLanguage(QStringLiteral("en"));
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
    co_await pageRefreshed();
    report({{"step", "gatewayFailure"}, {"shown", shown}});
}

QCoro::Task<QString> ControlJourney::press(const QString& key)
{
    // Has to come before the click: the first bar seen afterwards is taken as the command's
    // answer, and an old one would be returned in its place.
    dismissSnackBars();
    // The key is the suffix of the button's object name, so "reset" presses ctrlConfirm_reset.
    const QString name = QStringLiteral("ctrlConfirm_") + key;
    const std::function<bool()> enabled = [name] { return visibleButton(name) != nullptr; };
    co_await expect(enabled, "a command button");
    clickLater(visibleButton(name), "a command");
    const std::function<bool()> answered = [] { return snackBar() != nullptr; };
    co_await expect(answered, "the command's message");
    // Returns the message as shown, whether the command was carried out or refused. The caller
    // records it next to the simulator's state.
    co_return snackBar()->message();
}

QCoro::Task<void> ControlJourney::installFirmware()
{
    FirmwarePackageLayout package;
    package.image = sampleFirmwareImage(3000, 11);
    package.bootBaudRateWord = 0x40000000u | 250;
    const QString path = QDir(_folder).filePath(QStringLiteral("journey-release.zwp"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the package");
    // The package is written with the key from the deployment settings, so a run depends on that
    // setting being the one the application opens packages with.
    out.write(toQByteArray(writeFirmwarePackage(
        package, DeploymentSettings::instance().text(DeploymentSettings::kFirmwarePackageKey))));
    // Closing flushes the data, so the application finds the complete package when it opens the
    // file.
    out.close();

    dismissSnackBars();
    clickLater(visibleButton(QStringLiteral("ctrlOpenFile")), "Open File");
    const std::function<bool()> dialog = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    co_await expect(dialog, "the open-file dialog");
    // The dialog belongs to the application and may be deleted during a wait. QPointer then turns
    // null, which the conditions and the error text below test.
    QPointer<QFileDialog> files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // The folder first: the dialog resolves the typed name against its listed folder.
    files->setDirectory(_folder);
    files->selectFile(QFileInfo(path).fileName());
    // What the user types into the name field: the dialog takes the file from there.
    if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    const std::function<bool()> chosen = [&files, &path] { return files && dialogChooses(*files, path); };
    co_await expect(chosen, "the open-file dialog to take the package");
    // QFileDialog::done() is protected, while the virtual QDialog::done() is public, so the call
    // goes through the base class. It ends the dialog with the selection already made, which is
    // why the wait above has to confirm that selection first.
    static_cast<QDialog*>(files.data())->done(QDialog::Accepted); // as Open ends it with the chosen file
    const std::function<bool()> loaded = [] { return snackBar() != nullptr; };
    // waitUntil() gives back whether the bar came, so the error can name what is on screen
    // instead.
    const bool came = co_await waitUntil(loaded, kStepLimit);
    if (!came) {
        QWidget* modal = QApplication::activeModalWidget();
        throw std::runtime_error(std::string("no package message; on screen: ")
                                 + (modal ? modal->metaObject()->className() : "nothing")
                                 + (files ? " (file dialog still open)" : ""));
    }
    const QString loadMessage = snackBar()->message();
    const CtrlFirmwareFlow& model = CtrlViewModel::instance().firmware();
    report({{"step", "packageLoaded"}, {"message", text(loadMessage)}, {"version", text(model.version())},
            {"hardwareType", text(model.hardwareType())}, {"fileName", text(model.fileName())}});

    dismissSnackBars();
    clickLater(visibleButton(QStringLiteral("ctrlStartDownload")), "Start Download");
    const std::function<bool()> started = [&model] { return model.installing(); };
    co_await expect(started, "the installation to start");
    // Read while it runs (or once it is over, when it ended first).
    const std::function<bool()> frozenNow = [] {
        // Checks the frozen flag and its visible effect: equal minimum and maximum sizes mean that
        // the user cannot resize the window.
        return WindowCtrl::isFrozen() && frame()->minimumSize() == frame()->maximumSize();
    };
    // A very quick installation may end before a poll sees the frozen window. The second half ends
    // the wait in that case, and the report then says false.
    const std::function<bool()> frozenOrOver = [&model, frozenNow] { return frozenNow() || !model.installing(); };
    [[maybe_unused]] const bool settled = co_await waitUntil(frozenOrOver, kStepLimit);
    const bool frozen = frozenNow();
    // The picture shows the transfer under way.
    const std::function<bool()> underWay = [&model] { return model.progress() > 0 || !model.installing(); };
    [[maybe_unused]] const bool moving = co_await waitUntil(underWay, kStepLimit);
    saveWindow(QDir(_folder).filePath(QStringLiteral("control-installing.png")));
    // Needs both the end of the installation and its message, because the message is read right
    // after the wait. The limit is 120 seconds in place of the usual one, as a transfer takes
    // longer than a command.
    const std::function<bool()> done = [&model] { return !model.installing() && snackBar() != nullptr; };
    co_await expect(done, "the installation to end", Millis(120000));
    // The image has 3000 bytes and its padded form is compared over 3008, that is with 8 bytes of
    // padding. A different sample size above needs a new length here, or flashedMatches turns
    // false.
    const Bytes flashed = simState().bootLoader.flash.read(package.startAddress, 3008);
    report({{"step", "firmwareInstalled"},
            {"message", text(snackBar()->message())},
            {"stepText", text(model.stepText())},
            {"windowFrozenDuringInstall", frozen},
            {"flashedMatches", flashed == paddedPackageImage(package.image)},
            {"bmsFirmwareVersion", simState().version.firmwareVersion}});
    co_await sleepFor(Millis(800));
    saveWindow(QDir(_folder).filePath(QStringLiteral("control-installed.png")));
}

QCoro::Task<void> ControlJourney::run()
{
    QDir().mkpath(_folder);
    co_await prepare();
    co_await gatewayFailure();
    // The reference stays live through the run, so each report below reads the state as the
    // command just finished has left it.
    SimBmsState& sim = simState();

    QString message = co_await press(QStringLiteral("currentOffset"));
    // Here -1 stands for no saved current.
    report({{"step", "currentOffset"}, {"message", text(message)},
            {"savedCurrentMa", sim.calibration.savedCurrentMa.value_or(-1)}});

    // Tries 999 and then 8000 in the same field, so the report holds a value meant to be refused
    // beside one meant to be accepted. The simulator's saved current is reported for the second.
    type("ctrlCurrentField", QStringLiteral("999"));
    message = co_await press(QStringLiteral("currentCalibration"));
    report({{"step", "currentCalibrationRefused"}, {"message", text(message)}});
    type("ctrlCurrentField", QStringLiteral("8000"));
    message = co_await press(QStringLiteral("currentCalibration"));
    report({{"step", "currentCalibration"}, {"message", text(message)},
            {"savedCurrentMa", sim.calibration.savedCurrentMa.value_or(-1)}});

    message = co_await press(QStringLiteral("timeCalibration"));
    // The card takes the calibrated time when the page refreshes, after the message is up.
    const std::function<bool()> noted = [] {
        auto* label = qobject_cast<QLabel*>(visibleWidget(QStringLiteral("ctrlNote_timeCalibration")));
        return label && !label->text().isEmpty();
    };
    // A note that does not come is recorded as empty text and does not end the journey.
    const bool notedInTime = co_await waitUntil(noted, kStepLimit);
    auto* note = notedInTime ? qobject_cast<QLabel*>(visibleWidget(QStringLiteral("ctrlNote_timeCalibration"))) : nullptr;
    report({{"step", "timeCalibration"}, {"message", text(message)}, {"note", text(note ? note->text() : QString())}});

    type("ctrlSerialPrefixField", QStringLiteral("ZWB"));
    // The number is empty in the first attempt and 5678 in the second. The prefix is typed once
    // and stays in its field for both.
    type("ctrlSerialNumberField", QString());
    message = co_await press(QStringLiteral("serialCalibration"));
    report({{"step", "serialRefused"}, {"message", text(message)}});
    type("ctrlSerialNumberField", QStringLiteral("5678"));
    message = co_await press(QStringLiteral("serialCalibration"));
    report({{"step", "serial"}, {"message", text(message)}, {"serialNumber", sim.serialNumber},
            {"serialPrefix", sim.serialPrefix}});

    // Earlier commands may have restarted the BMS already, so the difference is reported.
    const std::uint32_t restartsBefore = sim.restartCount;
    message = co_await press(QStringLiteral("reset"));
    report({{"step", "reset"}, {"message", text(message)}, {"restarts", sim.restartCount - restartsBefore}});

    message = co_await press(QStringLiteral("factoryReset"));
    // Unlike the restarts above, this is the simulator's total count and not a difference.
    report({{"step", "factoryReset"}, {"message", text(message)}, {"factoryResets", sim.factoryResetCount}});
    saveWindow(QDir(_folder).filePath(QStringLiteral("control-commands.png")));

    // The restarted BMS answers again before the firmware goes on.
    const std::function<bool()> live = [] { return MonitorViewModel::instance().latestData().has_value(); };
    co_await expect(live, "live data after the factory reset");
    co_await installFirmware();
    // Comes last because it disconnects the BMS, and because its Chinese texts include the status
    // line that the installation has left on the page.
    co_await commandsWithoutABms();
    QTextStream(stderr) << "control done\n";
    _report.finish();
}

QCoro::Task<void> ControlJourney::commandsWithoutABms()
{
    // The user disconnects the BMS as the device panel does, and stays on the control page.
    MenuViewModel& menu = MenuViewModel::instance();
    // An empty key selects no device, which disconnects the current one.
    co_await menu.connectDeviceClicked(QString());
    const std::function<bool()> gone = [] { return !BmsModel::instance().isRunning(); };
    co_await expect(gone, "the device model to stop");
    SimBmsState& sim = simState();
    // These copies are taken after the device model has stopped and before the first press, so a
    // later difference can only come from what is done in this step.
    const std::uint32_t restarts = sim.restartCount;
    const int factoryResets = sim.factoryResetCount;
    const std::uint32_t serial = sim.serialNumber;
    const std::optional<std::int32_t> calibrated = sim.calibration.savedCurrentMa;
    Json messages = Json::object();
    // press() waits for a message each time, so a command that stayed silent without a BMS would
    // stop the journey here.
    for (const char* key : {"currentOffset", "currentCalibration", "timeCalibration", "serialCalibration", "reset",
                            "factoryReset"})
        messages[key] = text(co_await press(QString::fromLatin1(key)));
    co_await sleepFor(Millis(300));
    // The versions read from the BMS before it went are shown as not live.
    auto* view = qobject_cast<CtrlView*>(visibleWidget(QStringLiteral("ctrlView")));
    const std::function<bool()> dimmed = [view] { return view && view->firmwareCard()->identityDimmed(); };
    // The result is recorded as true or false, so the pictures and the remaining checks still
    // follow if the versions are not dimmed.
    const bool versionsDimmed = co_await waitUntil(dimmed, kStepLimit);
    saveWindow(QDir(_folder).filePath(QStringLiteral("control-no-bms-en-light.png")));
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    theme.toggleTheme(ThemeMode::dark);
    co_await themeSettled();
    saveWindow(QDir(_folder).filePath(QStringLiteral("control-no-bms-en-dark.png")));
    // The language changes while the theme is dark, so the pictures run English light, English
    // dark, Chinese dark, Chinese light with one theme change per language.
    useLanguage(QStringLiteral("zh"));
    const QString chinese = co_await press(QStringLiteral("timeCalibration"));
    // The message appears before the page has necessarily been redrawn in Chinese, so the card's
    // texts are read after this wait.
    co_await pageRefreshed();
    // Made in English by the installation before the change.
    const Json chineseTexts = firmwareTexts(view);
    co_await sleepFor(Millis(300));
    saveWindow(QDir(_folder).filePath(QStringLiteral("control-no-bms-zh-dark.png")));
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
    saveWindow(QDir(_folder).filePath(QStringLiteral("control-no-bms-zh-light.png")));
    useLanguage(QStringLiteral("en"));

    // Connected again: none of the commands pressed meanwhile reaches the BMS.
    const QString key = menu.devices().entries().front().first;
    co_await menu.connectDeviceClicked(key);
    const std::function<bool()> live = [] { return BmsModel::instance().latestDynamicData().has_value(); };
    co_await expect(live, "live data after connecting again");
    const std::function<bool()> undimmed = [view] { return view && !view->firmwareCard()->identityDimmed(); };
    const bool versionsLiveAgain = co_await waitUntil(undimmed, kStepLimit);
    // Compared after the link is back, so that a command held until then could still show up.
    // Differences of 0 for restarts and factory resets, with both unchanged flags true, mean none
    // arrived. Two empty calibration values also count as unchanged.
    report({{"step", "withoutBms"},
            {"versionsDimmed", versionsDimmed},
            {"versionsLiveAgain", versionsLiveAgain},
            {"messages", messages},
            {"chinese", text(chinese)},
            {"chineseTexts", chineseTexts},
            {"restarts", sim.restartCount - restarts},
            {"factoryResets", sim.factoryResetCount - factoryResets},
            {"serialUnchanged", sim.serialNumber == serial},
            {"calibrationUnchanged", sim.calibration.savedCurrentMa == calibrated}});
}

void ControlJourney::report(Json step)
{
    // The step is printed before it is moved into the report, so the progress can be followed on
    // stderr while the journey runs.
    QTextStream(stderr) << "control step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
