#include "app_entry.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMainWindow>

#include "deep_link/single_instance_server.h"
#include "host_hooks.h"

Q_LOGGING_CATEGORY(lcEntry, "quorvane.entry")

extern "C" int quorvaneAppMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);

    // Exactly one instance runs: a launch that loses the race hands its link over.
    SingleInstanceServer singleInstance;
    if (singleInstance.start(arguments) == SingleInstanceServer::StartResult::handedOff)
        return 0;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quorvane"));
    window.resize(1280, 800);
    QObject::connect(&singleInstance, &SingleInstanceServer::argumentsReceived, &window,
                     [&window](const QStringList& later) {
                         qCInfo(lcEntry) << "arguments from a later launch:" << later;
                         window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
                         window.show();
                         window.raise();
                         window.activateWindow();
                     });
    window.show();
    host_hooks::attachTopLevel(&window);
    return app.exec();
}
