#include "script_journey.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>
#include <memory>
#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QTextStream>
#include <QToolButton>

#include "../process_figures.h"
#include "appwrite/user_permissions.h"
#include "core/async_one_shot.h"
#include "fake_vendor_can_device.h"
#include "generated/app_localizations.h"
#include "bms_simulator.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_script/pack_package_codec.h"
#include "model/bms_script/pack_record_store.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/main_view.h"
#include "view/my_app.h"
#include "view/page_kind.h"
#include "view/pages/raw_barcode_scanner_view.h"
#include "view/pages/script/pack_camera_scanner.h"
#include "view/pages/script/pack_web_page.h"
#include "view/pages/script/pack_web_view.h"
#include "view/pages/script/script_view.h"
#include "view/theme_provider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/menu_view_model.h"
#include "view_model/script_view_model.h"

using namespace session_robot;

namespace {
ScriptView* scriptPage()
{
    MyApp* app = frame();
    return app ? app->findChild<ScriptView*>() : nullptr;
}

ScriptViewModel& session() { return AppWithProviders::of(frame()).read<ScriptViewModel>(); }

// The pack voltage the example shows for the simulated BMS: volts with two decimals.
QString simulatedVoltage()
{
    const double volts = FakeVendorCanDevice::instance().simulator().state().baseInfo.voltageMv / 1000.0;
    return QString::number(volts, 'f', 2) + QStringLiteral(" V");
}

QString language() { return AppLocalizations::current().isChinese() ? QStringLiteral("zh") : QStringLiteral("en"); }

// A strip of the window's frames, taken while it lives, two ways: the display's own pixels
// cropped to the window (on X, the root window's: what the screen shows, the web engine's
// included) and the window's own grab. A frame nearly all black is the window flashing black,
// as it does when the engine's view makes the window change its surface. The frames around
// given moments (a few before each, and after) are kept.
class FrameStrip {
public:
    FrameStrip(QWidget* window, const std::vector<std::function<bool()>>& moments)
        : _window(window), _firstSurface(window->internalWinId())
    {
        for (const auto& came : moments)
            _moments.push_back({came});
        _turns.setInterval(40);
        QObject::connect(&_turns, &QTimer::timeout, &_turns, [this] { take(); });
        _turns.start();
        take();
    }
    int frames() const { return _frames; }
    // Frames of the screen that were nearly black.
    int blackFrames() const { return _black; }
    // Frames of the window's own grab that were nearly black.
    int blackWindowGrabs() const { return _blackWindowGrabs; }
    // Whether the screen could be read (an X display): else the screen's frames are the
    // window's own grab.
    bool seesTheScreen() const { return _seesTheScreen; }
    // Whether the window's native surface was made again meanwhile.
    bool surfaceRemade() const { return _surfaceRemade; }
    // The first black frame of the screen, or a null image.
    const QImage& firstBlack() const { return _firstBlack; }
    // The kept frames, oldest first.
    const std::vector<QImage>& aroundArrival() const { return _kept; }

private:
    static constexpr std::size_t kBefore = 3;
    static constexpr int kAfter = 5;
    struct Moment {
        std::function<bool()> came;
        int after = -1; // frames kept since it came
    };

    void take()
    {
        if (!_window || !_window->screen())
            return;
        _surfaceRemade = _surfaceRemade || _window->internalWinId() != _firstSurface;
        QScreen* screen = _window->screen();
        const QImage own = screen->grabWindow(_window->winId()).toImage();
        QImage shown = own;
        if (_seesTheScreen) {
            const QPoint origin = _window->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
            shown = screen->grabWindow(0, origin.x(), origin.y(), _window->width(), _window->height()).toImage();
        }
        if (shown.isNull())
            return;
        ++_frames;
        if (!own.isNull() && nearlyBlack(own))
            ++_blackWindowGrabs;
        if (nearlyBlack(shown)) {
            if (_firstBlack.isNull())
                _firstBlack = shown;
            ++_black;
        }
        keep(shown);
    }
    void keep(const QImage& shown)
    {
        bool keeping = false;
        for (Moment& moment : _moments) {
            if (moment.after < 0 && moment.came()) {
                moment.after = 0;
                _kept.insert(_kept.end(), _recent.begin(), _recent.end());
                _recent.clear();
            }
            if (moment.after >= 0 && moment.after < kAfter) {
                ++moment.after;
                keeping = true;
            }
        }
        if (keeping) {
            _kept.push_back(shown);
            return;
        }
        _recent.push_back(shown);
        if (_recent.size() > kBefore)
            _recent.pop_front();
    }
    // At least 95 % of a grid of samples is black: no theme paints a whole window so.
    static bool nearlyBlack(const QImage& image)
    {
        int samples = 0;
        int black = 0;
        for (int y = 0; y < image.height(); y += 8)
            for (int x = 0; x < image.width(); x += 8) {
                const QRgb pixel = image.pixel(x, y);
                ++samples;
                black += std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) <= 6 ? 1 : 0;
            }
        return samples > 0 && black * 100 >= samples * 95;
    }

    QPointer<QWidget> _window;
    std::vector<Moment> _moments;
    const WId _firstSurface;
    bool _surfaceRemade = false;
    const bool _seesTheScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    QTimer _turns;
    int _frames = 0;
    int _black = 0;
    int _blackWindowGrabs = 0;
    QImage _firstBlack;
    std::deque<QImage> _recent;
    std::vector<QImage> _kept;
};

bool onlyScreenshots() { return qEnvironmentVariableIsSet("QUORVANE_SCRIPT_JOURNEY_SHOTS"); }

// The example, then every page of the navigation (the run on a display without OpenGL).
bool everyPageAfterTheExample() { return qEnvironmentVariableIsSet("QUORVANE_SCRIPT_JOURNEY_EVERY_PAGE"); }

// How the window's native surface is made: "raster" or "opengl" (or "none" before it has one).
QString windowSurface()
{
    const QWindow* window = frame() ? frame()->windowHandle() : nullptr;
    if (!window)
        return QStringLiteral("none");
    return window->surfaceType() == QSurface::RasterSurface ? QStringLiteral("raster") : QStringLiteral("opengl");
}

// The program runs without its web view library (the test leaves it out of the libraries).
bool withoutTheEngine() { return qEnvironmentVariableIsSet("QUORVANE_SCRIPT_JOURNEY_NO_ENGINE"); }

// Sets a limit of the example's check as a user would type it, then leaves the field.
QString limitScript(int value)
{
    return QStringLiteral("(function () { var field = document.getElementById('bms-limit-maxDeltaMv'); field.value = '%1';"
                          " field.dispatchEvent(new Event('change')); return 'changed'; })()")
        .arg(value);
}

bool scanWithPictures() { return qEnvironmentVariableIsSet("QUORVANE_CAMERA_IMAGES"); }

// The simulated BMS leaves the battery-information reads unanswered (0xA9 to 0xB4), as a
// BMS without them does; its live data, serial and versions answer as before.
bool withoutBatteryInfo() { return qEnvironmentVariableIsSet("QUORVANE_SCRIPT_JOURNEY_NO_BATTERY_INFO"); }
void silenceBatteryInfo()
{
    BmsSimulator& sim = FakeVendorCanDevice::instance().simulator();
    for (int code = 0xA9; code <= 0xB4; ++code)
        sim.faultsFor(std::uint8_t(code)).silent = true;
}

// The serial the simulated BMS gives now, as the live data shows it.
QString simulatedSerial()
{
    const SimBmsState& state = FakeVendorCanDevice::instance().simulator().state();
    return QString::fromStdString(state.serialPrefix) + QLatin1Char('-') + QString::number(state.serialNumber);
}

// The newest run record: its serial, that of the values it checked and its report's text.
QCoro::Task<Json> newestRecord()
{
    PackRecordStore& store = PackRecordStore::instance();
    co_await store.settle();
    const PackRecordPage page = co_await store.list(0, std::nullopt, QString(), std::nullopt, std::nullopt, std::nullopt);
    if (page.records.empty())
        co_return Json::object();
    const PackRecord record = page.records.front();
    auto report = std::make_shared<QByteArray>();
    PackRecordStore::ExportAction read = [report](PackRecord, PackRecordStore::ReportReader reader) -> QCoro::Task<bool> {
        *report = reader(QStringLiteral("report"));
        co_return true;
    };
    co_await store.withExport(record.id(), read);
    const Json data = record.envelope().value("data", Json::object());
    const auto serialOf = [&data](const char* part) {
        const Json member = data.value(part, Json());
        return member.is_object() ? member.value("serial", std::string()) : std::string();
    };
    co_return Json{{"serial", record.summary().value("serialNumber", std::string())},
                   {"snapshotSerial", serialOf("snapshot")},
                   {"identitySerial", serialOf("identity")},
                   {"report", report->toStdString()}};
}

const QString kConnectionLine = QStringLiteral("document.getElementById('bms-connection').textContent");
const QString kIdentityLine = QStringLiteral("document.getElementById('bms-identity').textContent");
const QString kBatteryLine = QStringLiteral("document.getElementById('bms-battery').textContent");
const QString kCheckResult = QStringLiteral("document.getElementById('bms-check-result').textContent");

// A pack that asks for a serial label: a button that calls host.scanCode and shows what
// came back; data-state says when the answer is in.
const char* const kScanPackSource = R"js(
var zh = ((pack.environment || {}).locale || '').indexOf('zh') === 0;
function t(english, chinese) { return zh ? chinese : english; }
var root = pack.root();
root.innerHTML = '';
var style = document.createElement('style');
style.textContent = [
  '.card { border: 1px solid var(--bms-color-outline, #c3c7cf); border-radius: 12px; padding: 12px 16px; }',
  'button { font: inherit; padding: 6px 14px; border-radius: 10px; border: 1px solid var(--bms-color-outline, #c3c7cf);',
  '  background: var(--bms-color-primary, #3a5ba9); color: var(--bms-color-onPrimary, #fff); cursor: pointer; }',
  'button:disabled { opacity: 0.5; }',
  '#scanned-code { font-size: 20px; font-weight: 600; }'
].join('\n');
root.appendChild(style);
var card = document.createElement('div');
card.className = 'card';
var title = document.createElement('h3');
title.textContent = t('Serial label', '序列号标签');
var button = document.createElement('button');
button.id = 'scan-label';
button.textContent = t('Scan serial label', '扫描序列号标签');
var shown = document.createElement('p');
shown.id = 'scanned-code';
shown.dataset.state = 'idle';
shown.textContent = t('Nothing scanned yet', '尚未扫码');
button.addEventListener('click', function () {
  button.disabled = true;
  shown.dataset.state = 'scanning';
  shown.textContent = t('Scanning…', '扫码中…');
  pack.scanCode().then(function (code) {
    shown.textContent = code === null ? t('No code scanned', '未扫到条码') : code;
  }, function (error) {
    shown.textContent = (error.code || 'HOST_ERROR') + ': ' + error.message;
  }).then(function () {
    shown.dataset.state = 'done';
    button.disabled = false;
  });
});
card.appendChild(title);
card.appendChild(button);
card.appendChild(shown);
root.appendChild(card);
)js";

QByteArray journeyPackBytes(const char* id, const char* name, Json capabilities, const char* source)
{
    const Json metadata = {{"packageId", id},
                           {"packageVersion", "1.0.0"},
                           {"displayName", name},
                           {"sdkMajor", 1},
                           {"stateSchemaVersion", 1},
                           {"supportedModels", Json::array()},
                           {"requestedCapabilities", std::move(capabilities)}};
    return PackPackageCodec::shared().encode(PackPackage(metadata, Json::object(), QString::fromUtf8(source)));
}

// A pack whose page stays on its way until the robot lets it go: its body settles (and the
// page reports ready) only when window.__journeyRelease() is called.
const char* const kHeldPackSource = R"js(
pack.root().textContent = '';
return new Promise(function (resolve) { window.__journeyRelease = resolve; });
)js";

RawBarcodeScannerView* scanPage() { return qobject_cast<RawBarcodeScannerView*>(visibleWidget(QStringLiteral("rawBarcodeScanner"))); }

bool shownOn(const QWidget* page, const char* name)
{
    const auto* widget = page->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

// The scan page films: its camera start is over, a camera is chosen and no issue is shown.
bool filming()
{
    const RawBarcodeScannerView* page = scanPage();
    return page && page->cameraChooser()->currentIndex() >= 0 && !shownOn(page, "camera-starting")
           && !shownOn(page, "camera-issue-panel");
}

bool cameraIssueShown()
{
    const RawBarcodeScannerView* page = scanPage();
    return page && shownOn(page, "camera-issue-panel");
}

// The scan is over: its page is gone and the camera is free.
bool scanEnded() { return !scanPage() && !PackCameraScanner::activeScanner(); }

// When the example page read its last snapshot of the live values (or why it could not).
const QString kLiveTime = QStringLiteral("document.getElementById('bms-live-time').textContent");
// The example's line of a snapshot read: its time, then the BMS's serial.
bool readAt(const QString& line) { return line.contains(QStringLiteral(" · ")); }

// How opaque an element of the example page is drawn ("0.45" while dimmed), then its text.
QString shownAs(const char* id)
{
    return QStringLiteral("(function () { var node = document.getElementById('%1');"
                          " return getComputedStyle(node).opacity + ' ' + node.textContent; })()")
        .arg(QLatin1String(id));
}
// The opacity and the text of what shownAs() read.
Json drawn(const QString& read)
{
    const qsizetype space = read.indexOf(QLatin1Char(' '));
    return {{"opacity", text(read.left(space))}, {"text", text(space < 0 ? QString() : read.mid(space + 1))}};
}
bool undimmed(const QString& read) { return read.startsWith(QLatin1String("1 ")); }

QString notConnectedText()
{
    return AppLocalizations::current().isChinese() ? QStringLiteral("未连接") : QStringLiteral("Not connected");
}

const QString kScanResult = QStringLiteral("document.getElementById('scanned-code').textContent");
const QString kScanState = QStringLiteral("document.getElementById('scanned-code').dataset.state");
} // namespace

ScriptJourney::ScriptJourney(QString folder)
    : _folder(std::move(folder)),
      _report([this] { return QDir(_folder).filePath(QStringLiteral("journey-%1.json").arg(language())); })
{
}

QCoro::Task<void> ScriptJourney::run()
{
    QDir().mkpath(_folder);
    co_await signIn();
    co_await openTheScriptsTab();
    if (withoutTheEngine()) {
        co_await loadWithoutTheEngine();
        _report.finish();
        co_return;
    }
    if (withoutBatteryInfo()) {
        silenceBatteryInfo();
        co_await loadTheExample();
        co_await checkWithoutBatteryInfo();
        _report.finish();
        co_return;
    }
    co_await loadTheExample();
    if (everyPageAfterTheExample()) {
        co_await visitEveryPage();
        _report.finish();
        co_return;
    }
    co_await disconnectAndBack();
    if (onlyScreenshots())
        co_await watchAPackStart();
    if (!onlyScreenshots()) {
        co_await switchPagesAndBack();
        co_await navigateAway();
        co_await runTheCheck("checkRun");
        co_await changeTheSerial();
        co_await disconnectAfterTheCheck();
        co_await changeALimit("changed", 55);
        co_await saveThePack();
        co_await openTheSavedFile();
        co_await changeALimit("changedAgain", 60);
        co_await discardDialog();
        co_await watchAPackStart();
        if (scanWithPictures()) {
            co_await openTheScanPack();
            co_await cancelAScan();
            co_await scanACode();
            co_await screenshots("scripts-scanned");
        }
    }
    _report.finish();
}

void ScriptJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> ScriptJourney::press(const QString& name, const char* what) { return pressWhenShown(name, what); }

QCoro::Task<void> ScriptJourney::signIn()
{
    const std::function<bool()> granted = [] {
        const UserPermissions& p = UserPermissions::instance();
        return p.userId() && p.canViewPage(QStringLiteral("script"));
    };
    co_await signInThroughUserPanel(granted, "the signed-in grant with the script right");
    report({{"step", "signedIn"}, {"userId", text(*UserPermissions::instance().userId())}});
}

QCoro::Task<void> ScriptJourney::openTheScriptsTab()
{
    co_await press(QStringLiteral("navItem_script"), "the Scripts tab in the navigation");
    const std::function<bool()> shown = [] { return scriptPage() && scriptPage()->isVisible(); };
    co_await expect(shown, "the Scripts page");
    // The page follows its session as it changes; the session has nothing in hand (a pack
    // it would load, a start) once it is neither busy nor starting.
    const std::function<bool()> idle = [] { return !session().busy() && !session().starting(); };
    co_await expect(idle, "the pack session to be idle");
    // The page may make the engine ready as it shows (PackWebPage::Prewarm): once it has,
    // or has given up.
    if (PackWebPage::prewarmWhen() == PackWebPage::Prewarm::withScriptsPage) {
        const std::function<bool()> settled = [] {
            const PackWebPage::PrewarmState state = PackWebPage::prewarmState();
            return state == PackWebPage::PrewarmState::ready || state == PackWebPage::PrewarmState::failed;
        };
        co_await expect(settled, "the web engine made ready ahead, or given up", kPageLimit);
    }
    ScriptView* page = scriptPage();
    report({{"step", "openedEmpty"},
            {"help", !page->helpText()->isHidden()},
            {"packPage", page->packPage() != nullptr},
            {"engineLoaded", PackWebPage::engineLoaded()},
            {"preparedAhead", PackWebPage::prewarmState() == PackWebPage::PrewarmState::ready},
            {"prewarmFailed", PackWebPage::prewarmState() == PackWebPage::PrewarmState::failed},
            {"glDriverLoaded", process_figures::glDriverLoaded()},
            {"saveEnabled", page->button(QStringLiteral("pack-save"))->isEnabled()},
            {"openEnabled", page->button(QStringLiteral("pack-open"))->isEnabled()},
            {"recordsEnabled", page->button(QStringLiteral("pack-records"))->isEnabled()}});
    co_await screenshots("scripts-empty");
}

QCoro::Task<void> ScriptJourney::loadTheExample()
{
    // Whether the progress bar shows at every change while the page starts, and goes with
    // the page's ready.
    int startingChanges = 0;
    bool progressWhileStarting = true;
    QObject notes;
    QObject::connect(&session(), &ScriptViewModel::changed, &notes, [&] {
        if (session().starting()) {
            ++startingChanges;
            progressWhileStarting = progressWhileStarting && !scriptPage()->progressBar()->isHidden();
        }
    });
    // The engine's first start holds the UI thread: the bar is drawn before it begins.
    std::optional<bool> engineAtFirstProgressFrame;
    FirstPaintWatch progress(scriptPage()->progressBar(),
                             [&] { engineAtFirstProgressFrame = PackWebPage::engineLoaded(); });
    // The session's first pack page, as the screen shows it from the press on.
    // The run in screenshots only meets it in the dark theme, the other run in the light one.
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    if (onlyScreenshots()) {
        theme.toggleTheme(ThemeMode::dark);
        co_await themeSettled();
    }
    // Kept: the frames as the engine's view joins the window, and as the page shows.
    const std::function<bool()> viewShown = [] {
        const PackWebView* view = scriptPage()->packPage();
        return view && view->isVisible();
    };
    const std::function<bool()> pageReady = [] { return session().ready() && scriptPage()->packPage(); };
    auto strip = std::make_unique<FrameStrip>(frame(), std::vector{viewShown, pageReady});
    co_await press(QStringLiteral("pack-example"), "the example button");
    const std::function<bool()> ready = [] { return session().ready() && scriptPage()->packPage(); };
    co_await expect(ready, "the example pack to report ready", kPageLimit);
    const bool progressAfterReady = !scriptPage()->progressBar()->isHidden();
    // Live values: the page shows the simulated BMS's pack voltage from bms.readSnapshot.
    const QString expected = simulatedVoltage();
    QString shown;
    QString identity;
    for (int attempt = 0; attempt < 60 && (shown != expected || !identity.contains(QLatin1String("ZWB"))); ++attempt) {
        co_await sleepFor(Millis(500));
        shown = co_await pageText(QStringLiteral("document.getElementById('bms-live-voltage').textContent"));
        identity = co_await pageText(QStringLiteral("document.getElementById('bms-identity').textContent"));
    }
    // The strip goes on a while past the first values shown.
    co_await sleepFor(Millis(1000));
    const int frames = strip->frames();
    const int blackFrames = strip->blackFrames();
    const int blackWindowGrabs = strip->blackWindowGrabs();
    const bool stripSawTheScreen = strip->seesTheScreen();
    const bool surfaceRemade = strip->surfaceRemade();
    const QString themeName = onlyScreenshots() ? QStringLiteral("dark") : QStringLiteral("light");
    if (!strip->firstBlack().isNull())
        strip->firstBlack().save(QDir(_folder).filePath(QStringLiteral("first-pack-page-black-frame-%1.png").arg(language())));
    Json arrivalShots = Json::array();
    int index = 0;
    for (const QImage& shot : strip->aroundArrival()) {
        const QString file = QStringLiteral("first-pack-page-arrival-%1-%2-%3.png")
                                 .arg(themeName, language())
                                 .arg(index++, 2, 10, QLatin1Char('0'));
        if (shot.save(QDir(_folder).filePath(file)))
            arrivalShots.push_back(text(file));
    }
    strip.reset();
    if (onlyScreenshots()) {
        theme.toggleTheme(ThemeMode::light);
        co_await themeSettled();
    }
    Json step = {{"step", "liveValues"},
                 {"stripFrames", frames},
                 {"blackFrames", blackFrames},
                 {"blackWindowGrabs", blackWindowGrabs},
                 {"stripSawTheScreen", stripSawTheScreen},
                 {"windowSurfaceRemade", surfaceRemade},
                 {"windowSurface", text(windowSurface())},
                 {"arrivalTheme", text(themeName)},
                 {"arrivalShots", arrivalShots},
                 {"expectedVoltage", text(expected)},
                 {"shownVoltage", text(shown)},
                 {"identity", text(identity)},
                 {"engineLoaded", PackWebPage::engineLoaded()},
                 {"glDriverLoaded", process_figures::glDriverLoaded()},
                 {"startingChanges", startingChanges},
                 {"progressWhileStarting", progressWhileStarting},
                 {"progressAfterReady", progressAfterReady},
                 {"progressDrawnBeforeEngine", engineAtFirstProgressFrame == false}};
    step.update(pageState());
    report(step);
    co_await screenshots("scripts-example");
}

QCoro::Task<void> ScriptJourney::disconnectAndBack()
{
    // The user disconnects the BMS as the device panel does: the example keeps its last
    // values, dimmed and told as not live, then shows live ones again once reconnected.
    const QString stale = QStringLiteral("document.getElementById('bms-live-voltage').closest('.stale') ? 'stale' : 'live'");
    const QString opacity = QStringLiteral("getComputedStyle(document.getElementById('bms-live-voltage')).opacity");
    co_await MenuViewModel::instance().connectDeviceClicked(QString());
    const std::function<bool()> gone = [] { return !BmsModel::instance().isRunning(); };
    co_await expect(gone, "the device model to stop");
    const QString notConnected = notConnectedText();
    const QString line = co_await pageTextOnce(kLiveTime, [&notConnected](const QString& shown) {
        return shown.startsWith(notConnected);
    });
    // Awaited one by one: g++ 12 cannot await inside a braced list.
    const QString voltage = co_await pageText(QStringLiteral("document.getElementById('bms-live-voltage').textContent"));
    const QString marked = co_await pageText(stale);
    const QString dimmed = co_await pageText(opacity);
    const QString identityShown = co_await pageText(shownAs("bms-identity"));
    Json step = {{"step", "notLive"}, {"line", text(line)}, {"voltage", text(voltage)}, {"marked", text(marked)},
                 {"opacity", text(dimmed)}, {"identity", drawn(identityShown)}};
    // Run check on the values left from before: refused in the pack's words, nothing saved.
    const PackRecordStats before = co_await PackRecordStore::instance().stats();
    const qint64 recordsBefore = before.recordCount;
    co_await pageText(QStringLiteral("document.getElementById('bms-run-check').click(), 'clicked'"));
    const QString refused = co_await pageTextOnce(kCheckResult, [&notConnected](const QString& shown) {
        return shown == notConnected;
    });
    step["checkRefused"] = text(refused);
    co_await PackRecordStore::instance().settle();
    const PackRecordStats after = co_await PackRecordStore::instance().stats();
    step["recordsBefore"] = recordsBefore;
    step["recordsAfter"] = after.recordCount;
    co_await screenshots("scripts-not-live");
    co_await connectSimulatedBms();
    const QString again = co_await pageTextOnce(kLiveTime, [](const QString& shown) { return readAt(shown); });
    const QString markedAgain = co_await pageText(stale);
    const QString opacityAgain = co_await pageText(opacity);
    step["lineAgain"] = text(again);
    step["markedAgain"] = text(markedAgain);
    step["opacityAgain"] = text(opacityAgain);
    // The connection card and the identity follow the connection back.
    const QString connected = AppLocalizations::current().isChinese() ? QStringLiteral("已连接") : QStringLiteral("Connected");
    const QString connection = co_await pageTextOnce(kConnectionLine, [&connected](const QString& shown) {
        return shown.startsWith(connected);
    });
    step["connectionAgain"] = text(connection);
    // The refusal was for want of live values: it goes with the first live ones.
    step["resultAgain"] = text(co_await pageTextOnceNot(kCheckResult + QStringLiteral(" || 'nothing'"), refused));
    // The identity is read again, and shown undimmed.
    const QString serial = simulatedSerial();
    const QString identity = co_await pageTextOnce(shownAs("bms-identity"), [&serial](const QString& read) {
        return undimmed(read) && read.contains(serial);
    });
    step["identityAgain"] = drawn(identity);
    report(step);
}

QCoro::Task<void> ScriptJourney::disconnectAfterTheCheck()
{
    // The last verdict and the identity were of values that are no longer live: dimmed while
    // disconnected, drawn as before once live values come again.
    co_await MenuViewModel::instance().connectDeviceClicked(QString());
    const std::function<bool()> gone = [] { return !BmsModel::instance().isRunning(); };
    co_await expect(gone, "the device model to stop");
    const QString notConnected = notConnectedText();
    co_await pageTextOnce(kLiveTime, [&notConnected](const QString& line) { return line.startsWith(notConnected); });
    const QString verdict = co_await pageText(shownAs("bms-check-result"));
    const QString identity = co_await pageText(shownAs("bms-identity"));
    Json step = {{"step", "notLiveAfterCheck"}, {"verdict", drawn(verdict)}, {"identity", drawn(identity)}};
    co_await connectSimulatedBms();
    const QString serial = simulatedSerial();
    const QString identityAgain = co_await pageTextOnce(shownAs("bms-identity"), [&serial](const QString& read) {
        return undimmed(read) && read.contains(serial);
    });
    const QString verdictAgain = co_await pageTextOnce(shownAs("bms-check-result"), undimmed);
    step["identityAgain"] = drawn(identityAgain);
    step["verdictAgain"] = drawn(verdictAgain);
    step.update(pageState());
    report(step);
}

QCoro::Task<void> ScriptJourney::switchPagesAndBack()
{
    const PackWebView* before = scriptPage()->packPage();
    const QString session = ::session().sessionId();
    const QString readBefore = co_await pageText(kLiveTime);
    co_await press(QStringLiteral("navItem_monitor"), "the monitor page in the navigation");
    const std::function<bool()> away = [] { return !scriptPage()->isVisible(); };
    co_await expect(away, "the monitor page");
    // The hidden page goes on running: it reads another snapshot meanwhile.
    const QString readAway = co_await pageTextOnce(kLiveTime, [&readBefore](const QString& line) {
        return readAt(line) && line != readBefore;
    });
    const bool activeMeanwhile = ::session().isPackSessionActive(session);
    co_await press(QStringLiteral("navItem_script"), "the Scripts tab in the navigation");
    const std::function<bool()> back = [] { return scriptPage()->isVisible(); };
    co_await expect(back, "the Scripts page again");
    // Shown again and still running: a page made anew would have to start before it read one.
    co_await pageTextOnce(kLiveTime, [&readAway](const QString& line) { return readAt(line) && line != readAway; });
    Json step = {{"step", "pageSwitch"},
                 {"samePage", scriptPage()->packPage() == before},
                 {"sameSession", ::session().sessionId() == session},
                 {"activeMeanwhile", activeMeanwhile}};
    step.update(pageState());
    report(step);
}

QCoro::Task<void> ScriptJourney::navigateAway()
{
    // The page marks itself, then tries to leave as a script may: nothing of it happens.
    const QString tried = co_await pageText(QStringLiteral(
        "(window.journeyMark = 'still here', location.href = 'about:blank', location.reload(), 'tried')"));
    const QString mark = co_await pageText(QStringLiteral("window.journeyMark"));
    Json step = {{"step", "navigatedAway"}, {"tried", text(tried)}, {"mark", text(mark)}};
    step.update(pageState());
    report(step);
}

QCoro::Task<void> ScriptJourney::loadWithoutTheEngine()
{
    co_await press(QStringLiteral("pack-example"), "the example button");
    const std::function<bool()> failed = [] { return session().errorCode().has_value(); };
    co_await expect(failed, "the pack page to fail", kPageLimit);
    const PackWebView* view = scriptPage()->packPage();
    const auto* failure = view ? view->findChild<AppElidedLabel*>(QStringLiteral("packWebViewFailure")) : nullptr;
    const auto* box = scriptPage()->findChild<AppElidedLabel*>(QStringLiteral("pack-error-text"));
    Json step = {{"step", "noEngine"},
                 {"engineLoaded", PackWebPage::engineLoaded()},
                 {"pageText", text(failure && failure->isVisible() ? failure->text() : QString())},
                 {"errorBox", text(box && box->isVisible() ? box->text() : QString())}};
    step.update(pageState());
    report(step);
    co_await screenshots("scripts-no-engine");
}

QCoro::Task<void> ScriptJourney::runTheCheck(const char* stepName)
{
    // The result of a check before is cleared first: the one read is this check's.
    co_await pageText(QStringLiteral("(document.getElementById('bms-check-result').textContent = '',"
                                     " document.getElementById('bms-run-check').click(), 'clicked')"));
    const QString savedText = AppLocalizations::current().isChinese() ? QStringLiteral("运行记录已保存") : QStringLiteral("Run record saved");
    const QString saved = co_await pageTextOnce(
        QStringLiteral("(document.getElementById('bms-run-saved') || {}).textContent"),
        [&savedText](const QString& shown) { return shown.startsWith(savedText); });
    const QString verdict = co_await pageText(QStringLiteral("document.getElementById('bms-check-verdict').textContent"));
    // The page's messages reach the host in order: once it shows a snapshot asked for after
    // the run ended, the host has had whatever the run told it (a change of its state).
    const QString lastRead = co_await pageText(kLiveTime);
    co_await pageTextOnce(kLiveTime, [&lastRead](const QString& line) { return readAt(line) && line != lastRead; });
    const PackRecordStats stats = co_await PackRecordStore::instance().stats();
    Json record = co_await newestRecord();
    Json step = {{"step", stepName}, {"verdict", text(verdict)}, {"saved", text(saved)}, {"records", stats.recordCount},
                 {"liveSerial", text(simulatedSerial())}, {"record", std::move(record)}};
    step.update(pageState());
    report(step, stepName == std::string("checkRun") ? "check-run" : nullptr);
}

QCoro::Task<void> ScriptJourney::changeTheSerial()
{
    // Another serial set on the BMS (as Set Serial does): the identity follows the live
    // values' serial, and the check's record names the new one. Then back, for what follows.
    SimBmsState& state = FakeVendorCanDevice::instance().simulator().state();
    const std::uint32_t before = state.serialNumber;
    for (const std::uint32_t number : {9999u, before}) {
        state.serialNumber = number;
        const QString serial = simulatedSerial();
        co_await pageTextOnce(kLiveTime, [&serial](const QString& shown) { return shown.endsWith(serial); });
        co_await pageTextOnce(kIdentityLine, [&serial](const QString& shown) { return shown.contains(serial); });
        if (number == before)
            break;
        co_await runTheCheck("serialChanged");
    }
}

QCoro::Task<void> ScriptJourney::checkWithoutBatteryInfo()
{
    // The identity comes although the battery information never answers; that read fails
    // on its own line, and the check runs.
    const QString serial = simulatedSerial();
    const QString identity = co_await pageTextOnce(kIdentityLine, [&serial](const QString& shown) { return shown.contains(serial); });
    const QString prefix = AppLocalizations::current().isChinese() ? QStringLiteral("电池信息：") : QStringLiteral("Battery information: ");
    const QString battery = co_await pageTextOnce(kBatteryLine, [&prefix](const QString& shown) { return shown.startsWith(prefix); });
    Json step = {{"step", "noBatteryInfo"}, {"identity", text(identity)}, {"battery", text(battery)}};
    report(step);
    co_await runTheCheck("checkRun");
    co_await screenshots("scripts-no-battery-info");
}

QCoro::Task<void> ScriptJourney::changeALimit(const char* stepName, int value)
{
    const qint64 before = session().revision();
    co_await pageText(limitScript(value));
    const std::function<bool()> dirty = [before] { return session().dirty() && session().revision() > before; };
    co_await expect(dirty, "the page to report its changed state");
    Json step = {{"step", stepName}, {"limit", value}};
    step.update(pageState());
    report(step);
}

QCoro::Task<void> ScriptJourney::answerFileDialog(const QString& name, const QString& path, Json& step)
{
    QFileDialog* dialog = nullptr;
    const std::function<bool()> open = [&dialog, name] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible() && d->objectName() == name)
                dialog = d;
        return dialog != nullptr;
    };
    co_await expect(open, "the file dialog");
    step["suggested"] = text(QFileInfo(dialog->selectedFiles().value(0)).fileName());
    // Typed into the name field, as a user would.
    if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        field->setText(path);
    else
        dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
}

QCoro::Task<void> ScriptJourney::saveThePack()
{
    _savedPath = QDir(_folder).filePath(QStringLiteral("saved.bms-pack.js"));
    QFile::remove(_savedPath);
    dismissSnack();
    Json step = {{"step", "saved"}};
    co_await press(QStringLiteral("pack-save"), "the save button");
    co_await answerFileDialog(QStringLiteral("packSaveDialog"), _savedPath, step);
    const std::function<bool()> done = [] { return !session().busy() && !snackText().isEmpty(); };
    co_await expect(done, "the save to finish");
    step["snackBar"] = text(snackText());
    QFile file(_savedPath);
    if (file.open(QIODevice::ReadOnly)) {
        const PackPackage saved = PackPackageCodec::shared().decode(file.readAll());
        step["savedState"] = saved.persistentConfig();
    }
    step.update(pageState());
    report(step, "saved");
}

QCoro::Task<void> ScriptJourney::openTheSavedFile()
{
    const QString before = session().sessionId();
    Json step = {{"step", "reopened"}};
    co_await press(QStringLiteral("pack-open"), "the open button");
    // Nothing unsaved: no discard dialog comes first.
    step["discardAsked"] = visibleWidget(QStringLiteral("pack-discard-dialog")) != nullptr;
    co_await answerFileDialog(QStringLiteral("packOpenDialog"), _savedPath, step);
    const std::function<bool()> ready = [before] { return session().sessionId() != before && session().ready(); };
    co_await expect(ready, "the saved pack to run", kPageLimit);
    step["shownLimit"] = text(co_await pageText(QStringLiteral("document.getElementById('bms-limit-maxDeltaMv').value")));
    step["loadedState"] = session().loadedPackage()->persistentConfig();
    QString identity;
    for (int attempt = 0; attempt < 40 && !identity.contains(QLatin1String("ZWB")); ++attempt) {
        co_await sleepFor(Millis(500));
        identity = co_await pageText(QStringLiteral("document.getElementById('bms-identity').textContent"));
    }
    step["identity"] = text(identity);
    step.update(pageState());
    report(step, "reopened");
}

QCoro::Task<void> ScriptJourney::discardDialog()
{
    const QString before = session().sessionId();
    Json step = {{"step", "discard"}};
    co_await press(QStringLiteral("pack-example"), "the example button");
    const std::function<bool()> asked = [] { return visibleWidget(QStringLiteral("pack-discard-dialog")) != nullptr; };
    co_await expect(asked, "the discard dialog");
    co_await sleepFor(Millis(400));
    saveWindow(QDir(_folder).filePath(QStringLiteral("scripts-discard-dialog-%1.png").arg(language())));
    co_await press(QStringLiteral("pack-discard-cancel"), "the dialog's cancel button");
    const std::function<bool()> closed = [] { return visibleWidget(QStringLiteral("pack-discard-dialog")) == nullptr; };
    // A pack the answer would load is in hand from the answer on: the session is busy or
    // starting then.
    const std::function<bool()> answered = [] {
        return visibleWidget(QStringLiteral("pack-discard-dialog")) == nullptr && !session().busy() && !session().starting();
    };
    co_await expect(answered, "the dialog to close");
    step["keptAfterCancel"] = session().sessionId() == before && session().dirty();

    co_await press(QStringLiteral("pack-example"), "the example button");
    co_await expect(asked, "the discard dialog again");
    co_await press(QStringLiteral("pack-discard-confirm"), "the dialog's discard button");
    const std::function<bool()> replaced = [before] { return session().sessionId() != before && session().ready(); };
    co_await expect(replaced, "the example to replace the pack");
    step["fileName"] = text(session().fileName().value_or(QString()));
    step.update(pageState());
    report(step);
}

QCoro::Task<void> ScriptJourney::openPackFile(QString fileName, QByteArray bytes, Json& step)
{
    const QString path = QDir(_folder).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) < 0)
        throw std::runtime_error("could not write the pack " + path.toStdString());
    file.close();
    const QString before = session().sessionId();
    co_await press(QStringLiteral("pack-open"), "the open button");
    co_await answerFileDialog(QStringLiteral("packOpenDialog"), path, step);
    const std::function<bool()> started = [before] { return session().sessionId() != before; };
    co_await expect(started, "the pack's session to start");
}

QCoro::Task<void> ScriptJourney::watchAPackStart()
{
    Json step = {{"step", "starting"}};
    const QByteArray bytes = journeyPackBytes("journey.heldStart", "Held start", Json::array(), kHeldPackSource);
    co_await openPackFile(QStringLiteral("held-start.bms-pack.js"), bytes, step);
    // The page has run the pack's body, whose promise holds the page on its way.
    const qint64 end = Clock::instance().steadyMs() + kPageLimit.count();
    QString held;
    while (held != QLatin1String("function") && Clock::instance().steadyMs() < end) {
        co_await sleepFor(Millis(100));
        held = co_await pageText(QStringLiteral("typeof window.__journeyRelease"));
    }
    step["held"] = text(held);
    step["startingWhileHeld"] = session().starting();
    step["progressWhileHeld"] = !scriptPage()->progressBar()->isHidden();
    co_await screenshots("scripts-starting");
    step["progressAfterShots"] = !scriptPage()->progressBar()->isHidden();
    co_await pageText(QStringLiteral("(window.__journeyRelease(), 'released')"));
    const std::function<bool()> ready = [] { return session().ready(); };
    co_await expect(ready, "the held pack to report ready once released");
    step["progressAfterReady"] = !scriptPage()->progressBar()->isHidden();
    step.update(pageState());
    report(step);
}

QCoro::Task<void> ScriptJourney::openTheScanPack()
{
    Json step = {{"step", "scanPackOpened"}};
    const QByteArray bytes =
        journeyPackBytes("journey.scanLabel", "Serial label scan", Json::array({"camera", "host.ui"}), kScanPackSource);
    co_await openPackFile(QStringLiteral("scan-label.bms-pack.js"), bytes, step);
    const std::function<bool()> ready = [] { return session().ready(); };
    co_await expect(ready, "the scan pack to run", kPageLimit);
    step["shown"] = text(co_await pageTextOnceNot(kScanResult, QString()));
    step.update(pageState());
    report(step);
}

QCoro::Task<Json> ScriptJourney::startAScan(bool dark)
{
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    theme.toggleTheme(dark ? ThemeMode::dark : ThemeMode::light);
    const QString clicked =
        co_await pageText(QStringLiteral("(document.getElementById('scan-label').click(), ") + kScanState + QStringLiteral(")"));
    Json step = {{"pageState", text(clicked)}};
    const std::function<bool()> settled = [] { return filming() || cameraIssueShown(); };
    co_await expect(settled, "the camera scan page to film");
    if (cameraIssueShown())
        throw std::runtime_error("the camera scan page shows: "
                                 + scanPage()->findChild<QLabel*>(QStringLiteral("camera-issue"))->text().toStdString());
    // At once: the camera shows its first picture, in which no code is in view yet.
    const QString file = QStringLiteral("camera-scan-%1-%2.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), language());
    saveWindow(QDir(_folder).filePath(file));
    step["screenshot"] = text(file);
    step["camera"] = text(scanPage()->cameraChooser()->currentText());
    step["scannerActive"] = PackCameraScanner::activeScanner() != nullptr;
    co_return step;
}

QCoro::Task<Json> ScriptJourney::scanOutcome(Json step)
{
    const std::function<bool()> ended = scanEnded;
    co_await expect(ended, "the camera scan page to close");
    step["state"] = text(co_await pageTextOnceNot(kScanState, QStringLiteral("scanning")));
    step["shown"] = text(co_await pageText(kScanResult));
    step["scannerActiveAfter"] = PackCameraScanner::activeScanner() != nullptr;
    step.update(pageState());
    co_return step;
}

QCoro::Task<void> ScriptJourney::cancelAScan()
{
    Json step = co_await startAScan(false);
    step["step"] = "scanCancelled";
    click(scanPage()->cancelButton(), "the scan page's cancel button");
    report(co_await scanOutcome(std::move(step)));
}

QCoro::Task<void> ScriptJourney::scanACode()
{
    Json step = co_await startAScan(true);
    step["step"] = "scanned";
    // The label comes into view and is read.
    report(co_await scanOutcome(std::move(step)));
    AppWithProviders::of(frame()).read<ThemeProvider>().toggleTheme(ThemeMode::light);
}

QCoro::Task<QString> ScriptJourney::pageTextOnce(QString expression, std::function<bool(const QString&)> done)
{
    const qint64 end = Clock::instance().steadyMs() + kStepLimit.count();
    QString value = co_await pageText(expression);
    while (!done(value) && Clock::instance().steadyMs() < end) {
        co_await sleepFor(Millis(100));
        value = co_await pageText(expression);
    }
    co_return value;
}

QCoro::Task<QString> ScriptJourney::pageTextOnceNot(QString expression, QString unless)
{
    const qint64 end = Clock::instance().steadyMs() + kStepLimit.count();
    QString value = co_await pageText(expression);
    while (value == unless && Clock::instance().steadyMs() < end) {
        co_await sleepFor(Millis(100));
        value = co_await pageText(expression);
    }
    co_return value;
}

QCoro::Task<QString> ScriptJourney::pageText(QString expression)
{
    ScriptView* page = scriptPage();
    PackWebView* view = page ? page->packPage() : nullptr;
    if (!view || !view->webPage())
        co_return QString();
    // The page's evaluation hands back what a script throws: the value, as text.
    AsyncOneShot<std::optional<QString>> answer;
    view->webPage()->evaluate(QStringLiteral("throw String(") + expression + QStringLiteral(");"),
                              [answer](std::optional<QString> value) mutable { answer.resolve(std::move(value)); });
    const std::optional<std::optional<QString>> value = co_await answer.wait(Millis(5000));
    co_return value && *value ? QString(**value) : QString();
}

QCoro::Task<void> ScriptJourney::screenshots(const char* stem)
{
    dismissSnack();
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    Json shots = Json::array();
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        // The pack page takes the theme from its host in its own time, with nothing to read.
        co_await sleepFor(Millis(1500));
        const QString file = QStringLiteral("%1-%2-%3.png")
                                 .arg(QString::fromLatin1(stem),
                                      mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark"), language());
        saveWindow(QDir(_folder).filePath(file));
        shots.push_back(text(file));
    }
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
    report({{"step", "screenshots"}, {"stem", stem}, {"shots", shots}});
}

QCoro::Task<void> ScriptJourney::visitEveryPage()
{
    const MainView* view = frame()->findChild<MainView*>();
    Json shown = Json::array();
    for (const PageDestination& destination : PageCatalog::all()) {
        const PageKind kind = destination.kind;
        const QString name = PageCatalog::name(kind);
        if (!visibleWidget(QStringLiteral("navItem_") + name))
            continue; // not among this user's pages
        co_await press(QStringLiteral("navItem_") + name, "a page in the navigation");
        const std::function<bool()> current = [view, kind] {
            return view->currentPage() && view->currentPage() == view->pageOf(kind) && view->currentPage()->isVisible();
        };
        co_await expect(current, "the page to show");
        shown.push_back(text(name));
    }
    // Back on the Scripts page, the example still runs there.
    const QString voltage = co_await pageText(QStringLiteral("document.getElementById('bms-live-voltage').textContent"));
    Json step = {{"step", "everyPage"}, {"pages", shown}, {"voltage", text(voltage)}, {"windowSurface", text(windowSurface())}};
    step.update(pageState());
    report(step, "every-page-then-scripts");
}

Json ScriptJourney::pageState() const
{
    ScriptView* page = scriptPage();
    ScriptViewModel& model = session();
    return {{"status", text(page->statusLine()->isHidden() ? QString() : page->statusLine()->text())},
            {"fileName", text(model.fileName().value_or(QString()))},
            {"dirty", model.dirty()},
            {"ready", model.ready()},
            {"error", text(model.errorCode().value_or(QString()))},
            {"errorMessage", text(model.errorMessage().value_or(QString()))},
            {"saveEnabled", page->button(QStringLiteral("pack-save"))->isEnabled()},
            {"pending", model.pendingRequests()}};
}

void ScriptJourney::report(Json step, const char* screenshot)
{
    if (screenshot) {
        const QString file = QStringLiteral("journey-%1-%2.png").arg(QString::fromLatin1(screenshot), language());
        saveWindow(QDir(_folder).filePath(file));
        step["screenshot"] = text(file);
    }
    QTextStream(stderr) << "script journey step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
