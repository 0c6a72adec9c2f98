#include "app_entry.h"

#include <QApplication>
#include <QMainWindow>

extern "C" int quorvaneAppMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quorvane"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
