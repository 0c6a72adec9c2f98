// Runs the application through its real entry point and start-up sequence, with a robot
// that does what a user would: it agrees to both consents, connects the simulated BMS on
// the GC CAN transport (the fake vendor library, chosen by the deployment setting
// vendorCanLibraryPath) and then, by mode:
//   screenshot <dir>  saves the monitor page with live data in the light and the dark theme
//                     (monitor-live-light.png, monitor-live-dark.png), changing the
//                     simulated pack voltage in between to show that the page follows;
//   benchmark <file>  measures launch to first shown frame, then CPU and memory while the
//                     monitor shows the polled BMS for QUORVANE_BENCH_SECONDS (30) seconds,
//                     then the first pack page (see first_pack_page.h; a guest's grant with
//                     the script right is stored at the start), and writes the figures as JSON;
//   config <dir>      opens the configuration page and plays the configuration journey
//                     (read, change, write with the BMS's restart, read again, save, load;
//                     see config_journey.h); the profile must hold the consents and a grant
//                     with the configuration features;
//   journey <dir>     plays the main user journey through the screens themselves (consents,
//                     device panel, monitor, a change of the simulator, disconnect) and
//                     reports every step in <dir>/journey.json (see user_journey.h); the
//                     user-journey test runs this mode;
//   battery <dir>     plays the battery pages: the battery information of the simulated
//                     BMS, then two packs scanned, written and verified on the battery
//                     write page (see battery_journey.h), reported in <dir>/battery.json.
//   control <dir>     plays the control screen: every device command and a firmware
//                     installation from a package, with screenshots (see control_journey.h).
//   pages <dir>       plays the log and chart pages (see device_pages_journey.h) and
//                     reports every step in <dir>/pages.json.
//   firstuse <dir>    plays what a new user meets first with the caller's deployment file:
//                     consents, the device panel's searches and its headings in both themes
//                     (see first_use_journey.h), reported in <dir>/firstuse.json.
//   keyboard <dir>    plays the consents, header and device panel from the keyboard and in
//                     narrow and wide windows (see keyboard_journey.h); <dir>/keyboard.json.
//   cloud <dir>       signs in through the user panel and plays the cloud configuration
//                     journey (upload, list, download, refusal, delete; see cloud_journey.h).
//   script <dir>      signs in with the script right and plays the Scripts page: the example
//                     pack on the live BMS, a run record, save, open again, discard dialog
//                     (see script_journey.h).
//   silence <dir>     turns the simulated BMS silent and back (see silence_journey.h),
//                     reported in <dir>/silence.json.
//   trial <dir>       what scripts/try-with-simulator.sh --screenshot plays: the connected
//                     monitor saved as <dir>/monitor-live-light.png, then the sign-in with the
//                     printed account and every page (see trial_journey.h), in <dir>/trial.json.
//   account <dir>     with the account service address refused by the deployment file and a
//                     profile that signed in before: the start-up ends, the user panel says
//                     which setting is wrong (see account_service_journey.h), reported in
//                     <dir>/account.json.
//   records <dir>     opens the run records from the Scripts page: serial search, pages,
//                     details, an export, the storage page and a date cleanup (see
//                     records_journey.h), reported in <dir>/records.json.
//   damaged <dir>     starts on the spoilt preference file and telemetry buffer the caller
//                     put in the profile: consents asked again, the notice of the files set
//                     aside, the BMS connected (see damaged_files_journey.h); <dir>/damaged.json.
//   widths <dir>      every page and both panels at the narrowest width of each layout class,
//                     the navigation walked and every cut text named (see widths_journey.h),
//                     reported in <dir>/widths-<language>.json.
//   scale <file> [--records N] [--log N] [--pack-bytes N] [--only records,log,pack] ...
//                     the run-records page, the Log page and a pack at the largest sizes the
//                     program allows beside a small size: wall time, longest UI stall and
//                     resident size of each action, with their ratios (see scale_benchmark.h).
// QUORVANE_LAUNCH_EPOCH_MS (set by the calling script just before the launch) is the
// launch instant; without it the process start time is used. Under callgrind any mode
// ends at the first frame, with the counts dumped there ("first frame").
#include <sys/resource.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <map>
#include <type_traits>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include "../process_figures.h"
#include "account_service_journey.h"
#include "app_entry.h"
#include "battery_journey.h"
#include "cloud_journey.h"
#include "config_journey.h"
#include "core/clock.h"
#include "core/fire_and_forget.h"
#include "core/json.h"
#include "device_pages_journey.h"
#include "fake_vendor_can_device.h"
#include "first_pack_page.h"
#include "first_use_journey.h"
#include "keyboard_journey.h"
#include "privacy/privacy_preferences.h"
#include "records_journey.h"
#include "scale_benchmark.h"
#include "script_journey.h"
#include "session_robot.h"
#include "control_journey.h"
#include "damaged_files_journey.h"
#include "silence_journey.h"
#include "trial_journey.h"
#include "user_journey.h"
#include "widths_journey.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/script/pack_web_view.h"
#include "view/theme_provider.h"
#include "view_model/monitor_view_model.h"

using namespace session_robot;

namespace {
QString g_mode;
QString g_target;
qint64 g_launchMs = 0;
qint64 g_firstFrameMs = 0;

void fail(const QString& why)
{
    QTextStream(stderr) << "monitor_session: " << why << "\n";
    QCoreApplication::exit(2);
}

qint64 processStartEpochMs()
{
    // Field 22 of /proc/self/stat: start time in clock ticks after boot.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return QDateTime::currentMSecsSinceEpoch();
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    const double upSeconds = uptime.readAll().split(' ').value(0).toDouble();
    const double ageSeconds = upSeconds - startTicks / double(sysconf(_SC_CLK_TCK));
    return QDateTime::currentMSecsSinceEpoch() - qint64(ageSeconds * 1000.0);
}

// Notes the first paint of the main view: the first frame the user sees.
class FirstFrameWatch final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("mainView") && !g_firstFrameMs) {
            g_firstFrameMs = QDateTime::currentMSecsSinceEpoch();
            qApp->removeEventFilter(this);
            // Under callgrind the run counts the instructions to the first frame and ends.
            if (RUNNING_ON_VALGRIND) {
                CALLGRIND_DUMP_STATS_AT("first frame");
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            }
        }
        return false;
    }
};

// Taps a consent dialog's agree button when the dialog comes; it does not come when the
// store, once loaded, already holds the decision.
QCoro::Task<void> agree(QString buttonName, bool (*decided)(const PrivacyPreferences&))
{
    const std::function<bool()> askedOrDecided = [&buttonName, decided] {
        const PrivacyPreferences& preferences = PrivacyPreferences::instance();
        return visibleButton(buttonName) != nullptr || (preferences.initialized() && decided(preferences));
    };
    co_await expect(askedOrDecided, "the consent dialog or the stored decision");
    if (QAbstractButton* button = visibleButton(buttonName))
        button->click();
}

qint64 cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

QCoro::Task<void> screenshots()
{
    MyApp* app = frame();
    const QDir dir(g_target);
    QDir().mkpath(dir.absolutePath());
    ThemeProvider& theme = AppWithProviders::of(app).read<ThemeProvider>();
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
    if (!app->grab().save(dir.filePath(QStringLiteral("monitor-live-light.png"))))
        throw std::runtime_error("could not write the light screenshot");
    // A change in the simulator: the next polls bring it to the page.
    BmsSimulator& sim = FakeVendorCanDevice::instance().simulator();
    sim.state().baseInfo.voltageMv -= 1870;
    sim.state().baseInfo.currentMa = 8400;
    theme.toggleTheme(ThemeMode::dark);
    const std::uint32_t changedMv = sim.state().baseInfo.voltageMv;
    const std::function<bool()> followed = [changedMv] {
        const auto& latest = MonitorViewModel::instance().latestData();
        return latest && std::uint32_t(latest->baseInfo.voltageMv) == changedMv;
    };
    co_await expect(followed, "the monitor to follow the simulator");
    co_await themeSettled();
    if (!app->grab().save(dir.filePath(QStringLiteral("monitor-live-dark.png"))))
        throw std::runtime_error("could not write the dark screenshot");
    const auto& latest = MonitorViewModel::instance().latestData();
    QTextStream(stdout) << "pack voltage shown after the change: " << latest->baseInfo.voltageMv << " mV\n";
}

// The connected monitor as the trial shows it, then the newcomer's tour.
QCoro::Task<void> trial()
{
    TrialJourney journey(g_target);
    try {
        QDir().mkpath(g_target);
        AppWithProviders::of(frame()).read<ThemeProvider>().toggleTheme(ThemeMode::light);
        co_await themeSettled();
        saveWindow(QDir(g_target).filePath(QStringLiteral("monitor-live-light.png")));
        co_await journey.run();
        QCoreApplication::exit(0);
    } catch (const std::exception& error) {
        journey.fail(QString::fromUtf8(error.what()));
        fail(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> benchmark()
{
    const int seconds = qEnvironmentVariableIntValue("QUORVANE_BENCH_SECONDS") > 0
        ? qEnvironmentVariableIntValue("QUORVANE_BENCH_SECONDS")
        : 30;
    int polls = 0;
    QObject counter;
    QObject::connect(&MonitorViewModel::instance(), &MonitorViewModel::changed, &counter, [&polls] { ++polls; });
    const qint64 cpuStart = cpuMs();
    const qint64 wallStart = Clock::instance().steadyMs();
    qint64 rssMax = 0;
    double rssSum = 0;
    int samples = 0;
    for (int i = 0; i < seconds; ++i) {
        co_await sleepFor(Millis(1000));
        const qint64 rss = process_figures::statusKb("VmRSS:");
        rssMax = std::max(rssMax, rss);
        rssSum += rss;
        ++samples;
    }
    const double wall = (Clock::instance().steadyMs() - wallStart) / 1000.0;
    Json result = {
        {"launchToFirstFrameMs", g_firstFrameMs ? g_firstFrameMs - g_launchMs : -1},
        {"sessionSeconds", wall},
        {"cpuPercentOfOneCore", 100.0 * (cpuMs() - cpuStart) / 1000.0 / wall},
        {"rssAverageKb", samples ? qint64(rssSum / samples) : -1},
        {"rssMaxKb", rssMax},
        {"rssPeakKb", process_figures::statusKb("VmHWM:")},
        {"monitorUpdatesPerSecond", polls / wall},
    };
    result.update(co_await measureFirstPackPage());
    QFile out(g_target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("could not write the result file");
    out.write(QByteArray::fromStdString(result.dump(2) + "\n"));
    QTextStream(stdout) << QString::fromStdString(result.dump(2)) << "\n";
}

// Plays one journey; its report and the exit code follow the outcome. The configuration
// journey starts on a connected BMS in the desktop layout; a journey that needs a grant
// seeds it first.
template <typename Journey>
QCoro::Task<void> play()
{
    Journey journey(g_target);
    try {
        if constexpr (requires { Journey::seedCachedGrant(); })
            Journey::seedCachedGrant();
        if constexpr (std::is_same_v<Journey, ConfigJourney> || std::is_same_v<Journey, CloudJourney>
                      || std::is_same_v<Journey, ScriptJourney>) {
            const bool shown = co_await waitUntil([] { return frame() != nullptr && frame()->isVisible(); }, kStepLimit);
            if (!shown)
                throw std::runtime_error("the application window did not show");
            frame()->resize(1360, 1000);
            co_await connectSimulatedBms();
        }
        co_await journey.run();
        QCoreApplication::exit(0);
    } catch (const std::exception& error) {
        journey.fail(QString::fromUtf8(error.what()));
        fail(QString::fromUtf8(error.what()));
    }
}

// The journeys the robot plays by mode; the other modes ("screenshot", "benchmark", "trial",
// "silence") share the start in robot().
using JourneyPlayer = QCoro::Task<void> (*)();
const std::map<QString, JourneyPlayer>& journeys()
{
    static const std::map<QString, JourneyPlayer> byMode{
        {QStringLiteral("battery"), &play<BatteryJourney>},
        {QStringLiteral("control"), &play<ControlJourney>},
        {QStringLiteral("journey"), &play<UserJourney>},
        {QStringLiteral("config"), &play<ConfigJourney>},
        {QStringLiteral("cloud"), &play<CloudJourney>},
        {QStringLiteral("script"), &play<ScriptJourney>},
        {QStringLiteral("pages"), &play<DevicePagesJourney>},
        {QStringLiteral("firstuse"), &play<FirstUseJourney>},
        {QStringLiteral("keyboard"), &play<KeyboardJourney>},
        {QStringLiteral("records"), &play<RecordsJourney>},
        {QStringLiteral("account"), &play<AccountServiceJourney>},
        {QStringLiteral("damaged"), &play<DamagedFilesJourney>},
        {QStringLiteral("widths"), &play<WidthsJourney>},
        {QStringLiteral("scale"), &play<ScaleBenchmark>},
    };
    return byMode;
}

QCoro::Task<void> robot()
{
    if (auto it = journeys().find(g_mode); it != journeys().end()) {
        co_await it->second();
        co_return;
    }
    try {
        if (g_mode == QLatin1String("benchmark"))
            seedGuestGrant(QStringLiteral("script.read"));
        if (!co_await waitUntil([] { return frame() != nullptr && frame()->isVisible(); }, kStepLimit))
            throw std::runtime_error("the application window did not show");
        if (g_mode != QLatin1String("benchmark"))
            frame()->resize(1360, 1000);  // the desktop layout
        co_await agree(QStringLiteral("cloudConsentAgree"),
                       [](const PrivacyPreferences& p) { return p.hasCloudUploadDecision(); });
        co_await agree(QStringLiteral("diagnosticsConsentAgree"),
                       [](const PrivacyPreferences& p) { return p.hasDiagnosticsDecision(); });
        co_await connectSimulatedBms();
        if (g_mode == QLatin1String("trial")) {
            co_await trial();
            co_return;
        }
        if (g_mode == QLatin1String("silence")) {
            SilenceJourney journey(g_target);
            try {
                co_await journey.run();
                QCoreApplication::exit(0);
            } catch (const std::exception& error) {
                journey.fail(QString::fromUtf8(error.what()));
                fail(QString::fromUtf8(error.what()));
            }
            co_return;
        }
        if (g_mode == QLatin1String("screenshot"))
            co_await screenshots();
        else
            co_await benchmark();
        QCoreApplication::exit(0);
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

// Runs inside the application's QApplication constructor: the robot starts with its loop.
void startRobot()
{
    auto* watch = new FirstFrameWatch;
    watch->setParent(qApp); // goes with the application
    qApp->installEventFilter(watch);
    QTimer::singleShot(0, qApp, [] { fireAndForget(robot(), "monitor_session robot"); });
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(startRobot)

int main(int argc, char** argv)
{
    const QString mode = argc >= 3 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QStringList shared{QStringLiteral("screenshot"), QStringLiteral("benchmark"), QStringLiteral("trial"),
                             QStringLiteral("silence")};
    if (!shared.contains(mode) && !journeys().contains(mode)) {
        QStringList usage{QStringLiteral("screenshot <dir>"), QStringLiteral("benchmark <result.json>"),
                          QStringLiteral("trial <dir>"), QStringLiteral("silence <dir>")};
        for (const auto& [name, player] : journeys())
            usage << name + QStringLiteral(" <dir>");
        QTextStream(stderr) << "usage: monitor_session " << usage.join(QStringLiteral(" | ")) << "\n";
        return 64;
    }
    g_mode = mode;
    g_target = QString::fromLocal8Bit(argv[2]);
    QStringList rest;
    for (int i = 3; i < argc; ++i)
        rest << QString::fromLocal8Bit(argv[i]);
    ScaleBenchmark::setArguments(rest);
    bool ok = false;
    g_launchMs = qEnvironmentVariable("QUORVANE_LAUNCH_EPOCH_MS").toLongLong(&ok);
    if (!ok)
        g_launchMs = processStartEpochMs();
    // A pack page under the sanitizers on a loaded machine can take longer than the product's
    // mount limit to start its engine: the robot's own page waits (kPageLimit) bound it instead.
    PackWebView::setMountLimit(kPageLimit);
    // The application reads no arguments of its own.
    char* appArgv[] = {argv[0], nullptr};
    return quorvaneAppMain(1, appArgv);
}
