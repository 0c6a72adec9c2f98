#include "app_entry.h"

#include <memory>

#include <QApplication>
#include <QLoggingCategory>
#include <QDebug>
#include <QTimer>

#include "deep_link/app_link_service.h"
#include "deep_link/app_link_source.h"
#include "tools/window_ctrl.h"
#include "view/app_fonts.h"
#include "view/app_language.h"
#include "view/app_style.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/theme_provider.h"

namespace {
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
} // namespace

#include "deep_link/single_instance_server.h"
#include "host_hooks.h"

Q_LOGGING_CATEGORY(lcEntry, "quorvane.entry")

extern "C" int quorvaneAppMain(int argc, char** argv)
{
    // 1. The toolkit first: the window and the stored preferences need it.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationDisplayName(MyApp::kTitle);
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);

    // Exactly one instance runs: a launch that loses the race hands its link over and ends.
    SingleInstanceServer singleInstance;
    if (singleInstance.start(arguments) == SingleInstanceServer::StartResult::handedOff)
        return 0;

    AppStyle::install(app);
    AppFonts::load();
    AppLanguage::apply();

    // 2.-3. The theme controller with the stored mode.
    g_themeProvider = new ThemeProvider(&app);
    g_themeProvider->initialize();

    // 4. Window control.
    WindowCtrl::ensureInitialized();

    // 5. Deep links: the launch link is an argument here; later ones arrive through the source.
    AppLinkService& links = AppLinkService::instance();
    auto source = std::make_unique<LaunchArgumentLinkSource>(arguments);
    LaunchArgumentLinkSource* linkSource = source.get();
    links.setSource(std::move(source));
    links.initialize();

    // 6. The view tree.
    AppWithProviders root(*g_themeProvider);
    MyApp frame(root);
    WindowCtrl::setMainWindow(&frame);
    // A later launch's link arrives here and brings the window to the front.
    QObject::connect(&singleInstance, &SingleInstanceServer::argumentsReceived, &frame,
                     [&frame, linkSource](const QStringList& later) {
                         qCInfo(lcEntry) << "arguments from a later launch:" << later;
                         for (const QString& argument : later)
                             if (argument.startsWith(QLatin1String("quorvane:"), Qt::CaseInsensitive))
                                 linkSource->deliver(argument);
                         frame.setWindowState(frame.windowState() & ~Qt::WindowMinimized);
                         frame.show();
                         frame.raise();
                         frame.activateWindow();
                     });
    frame.show();
    host_hooks::attachTopLevel(&frame);
    scheduleScreenshot(frame);
    return app.exec();
}
