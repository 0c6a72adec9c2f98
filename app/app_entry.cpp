#include "app_entry.h"

#include <memory>
#include <thread>

#include <QApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "core/network_access.h"
#include "core/scratch_files.h"
#include "model/bms_model/bms_model.h"
#include "deep_link/app_link_service.h"
#include "deep_link/app_link_source.h"
#include "deep_link/single_instance_server.h"
#include "firmware_update/firmware_update_offer.h"
#include "host_hooks.h"
#include "privacy/diagnostics_service.h"
#include "privacy/privacy_preferences.h"
#include "thingsboard/things_board_service.h"
#include "tools/bluetooth_access.h"
#include "tools/session_bus_address.h"
#include "tools/window_ctrl.h"
#include "view/app_fonts_loader.h"
#include "view/app_language.h"
#include "view/app_style.h"
#include "view/app_update_prompt_scheduler.h"
#include "view/app_with_providers.h"
#include "view/main_view.h"
#include "view/pages/script/pack_web_page.h"
#include "view/pages/script/qt_pack_file_dialog.h"
#include "view/startup_services.h"
#include "view_model/communication_registry.h"
#include "view_model/ctrl_view_model.h"
#include "view_model/header_view_model.h"
#include "view_model/menu_view_model.h"
#include "view_model/script_view_model.h"
#include "view/my_app.h"
#include "view/startup_services.h"
#include "view/theme_provider.h"

Q_LOGGING_CATEGORY(lcEntry, "quorvane.entry")

namespace {
// How long the quit waits for the work still in flight.
constexpr std::chrono::milliseconds kSettleAtExit{3000};
// How long the quit then waits for the requests it aborts: their frames end at the abort.
constexpr std::chrono::milliseconds kCloseNetworkAtExit{1000};

// The theme controller of the process, made before the first frame.
ThemeProvider* g_themeProvider = nullptr;

// Developer and test aid: QUORVANE_SCREENSHOT=<file.png> saves the frame once it is on
// screen and quits (exit code 1 when the file could not be written).
void scheduleScreenshot(MyApp& frame)
{
    const QString path = qEnvironmentVariable("QUORVANE_SCREENSHOT");
    if (path.isEmpty())
        return;
    QTimer::singleShot(800, &frame, [&frame, path] {
        const bool saved = frame.grab().save(path, "PNG");
        if (!saved)
            qWarning().noquote() << "Screenshot could not be written:" << path;
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

void wireStartupServices()
{
    StartupServices& services = StartupServices::instance();
    services.initializeBackend = [] { return ServerService::instance().init(); };
    services.lastVersionInfo = [] { return ServerService::instance().getLastVersionInfo(); };
    services.requestUpdatePrompt = [](MainView& view) { view.updatePromptScheduler().request(); };
    services.resumeUpdatePrompt = [](MainView& view) { view.updatePromptScheduler().resume(); };
}

void bringToFront(QWidget& window)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}
} // namespace

extern "C" int quorvaneAppMain(int argc, char** argv)
{
    // It may change the environment, which no other thread may read meanwhile.
    SessionBusAddress::settle();
    // The interface fonts load beside the rest of the start (see AppFontsLoader).
    AppFontsLoader fonts;
    // No shared OpenGL context (Qt::AA_ShareOpenGLContexts): the application object would
    // make it at once, loading the GL driver for every start (about 60 MB and twice the
    // time to the first frame under a software GL). The pack page's engine composes its
    // frames without OpenGL (see PackWebEnginePage), so the window stays raster drawn.
    // 1. The toolkit first: the window and the stored preferences need it.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    // The installed desktop entry: the desktop shows its name and icon for the window.
    QApplication::setDesktopFileName(QStringLiteral("quorvane"));
    QApplication::setApplicationDisplayName(MyApp::kTitle);
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    fonts.toolkitReady();

    QStringList arguments{QCoreApplication::applicationFilePath()};
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);

    // Exactly one instance runs: a launch that loses the race hands its link over.
    SingleInstanceServer singleInstance;
    if (singleInstance.start(arguments.mid(1)) == SingleInstanceServer::StartResult::handedOff) {
        fonts.wait(); // its fonts register with the application object, which goes first
        return 0;
    }

    // The session bus, connected beside the start: the accessibility bridge asks for it while
    // the window is built, and where there is no bus to find (a headless session) the attempt
    // to start one held the window there for milliseconds. Joined before the toolkit goes.
    const std::jthread sessionBus([] { QDBusConnection::sessionBus(); });

    AppStyle::install(app);
    AppLanguage::apply();

    // 2.-3. The theme controller with the stored mode.
    g_themeProvider = new ThemeProvider(&app);
    g_themeProvider->initialize();

    // 4. Window control.
    WindowCtrl::ensureInitialized();

    // 5. Deep links: the launch link is an argument; those of later launches arrive
    //    through the single-instance hand-off.
    auto source = std::make_unique<LaunchArgumentLinkSource>(arguments);
    LaunchArgumentLinkSource* links = source.get();
    AppLinkService::instance().setSource(std::move(source));
    AppLinkService::instance().initialize();

    // The consents switch telemetry and diagnostics; the start-up sequence loads them.
    PrivacyPreferences::instance().setTelemetrySwitch(&ThingsBoardService::instance());
    PrivacyPreferences::instance().setDiagnosticsSwitch(&DiagnosticsService::instance());
    // Every transport asks the upload consent before it connects.
    CommunicationRegistry::instance().setConsentGate([] { return PrivacyPreferences::instance().deviceUseAllowed(); });

    // The start-up sequence's calls into the account service and the update prompt.
    wireStartupServices();
    // The control screen's model joins the start-up sequence (automatic firmware checks).
    StartupServices::instance().initializeFirmwareUpdates = [](MainView& view) {
        CtrlViewModel& control = CtrlViewModel::instance();
        CtrlFirmwareFlow& firmware = control.firmware();
        // Once per main view: its offers go to that view's firmware prompt.
        if (!view.property("firmwareOffersSubscribed").toBool()) {
            view.setProperty("firmwareOffersSubscribed", true);
            QPointer<MainView> target(&view);
            auto prompt = [target, &firmware](const FirmwareUpdateOffer& offer) {
                if (target)
                    fireAndForget(target->_showFirmwareUpdatePrompt(offer, firmware), "firmware prompt");
            };
            QObject::connect(&firmware, &CtrlFirmwareFlow::firmwareOffers, &view, prompt);
        }
        control.init(&view);
    };

    // The pack session's open and save dialogs, over the window in front.
    ScriptViewModel::setProcessFileDialog(std::make_shared<QtPackFileDialog>(nullptr));
    // The first pack page would wait for the web engine's start: the Scripts page makes it
    // ready when it first shows. Not at start-up, where it would hold the engine's memory
    // (about 150 MB) in every session, also those that never open a pack.
    PackWebPage::setPrewarm(PackWebPage::prewarmFromEnvironment(PackWebPage::Prewarm::withScriptsPage));

    // 6. The view tree, in the interface font.
    fonts.finish();
    AppWithProviders root(*g_themeProvider);
    // The home view is the main view, on the process-wide collaborators.
    auto window = std::make_unique<MyApp>(root, [&root](QWidget* parent) {
        return new MainView({.permissions = &root.read<UserPermissions>(),
                             .menu = &root.read<MenuViewModel>(),
                             .header = &root.read<HeaderViewModel>(),
                             .preferences = &PrivacyPreferences::instance(),
                             .bluetooth = &BluetoothAccess::instance(),
                             .server = &ServerService::instance(),
                             .links = &AppLinkService::instance()},
                            parent);
    });
    MyApp& frame = *window;
    WindowCtrl::setMainWindow(&frame);
    QObject::connect(&singleInstance, &SingleInstanceServer::argumentsReceived, &frame,
                     [&frame, links](const QStringList& later) {
                         qCInfo(lcEntry) << "arguments from a later launch:" << later;
                         const LaunchArgumentLinkSource laterLaunch(QStringList{QString()} + later);
                         if (!laterLaunch.launchLink().isEmpty())
                             links->deliver(laterLaunch.launchLink());
                         bringToFront(frame);
                     });
    frame.show();
    // What saves and exports of a killed run left behind.
    ScratchFiles::removeLeftoversInBackground();
    host_hooks::attachTopLevel(&frame);
    scheduleScreenshot(frame);
    const int code = app.exec();
    PackWebPage::stopPrewarm();
    // Quit: the views go first, and the work they started (dialogs, the start-up sequence,
    // panels) sees them gone and ends; the database jobs and exchanges still in flight come
    // back and let their frames end too, instead of leaving them suspended at exit.
    WindowCtrl::setMainWindow(nullptr);
    window.reset();
    // The device model stops polling and cancels its queue, so that the exchange in flight
    // is the last one and its frame ends within the wait.
    BmsModel::instance().deinit();
    // Nor does a telemetry upload start while the passes in flight are waited out.
    ThingsBoardService::instance().stopSyncing();
    settleDetachedWork(kSettleAtExit);
    // The network managers go while the application still exists; the clients that own them
    // are process-wide and go only after it.
    NetworkAccess::closeAll(kCloseNetworkAtExit);
    return code;
}
