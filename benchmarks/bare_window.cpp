// The floor of the start-up figures: a bare Qt Widgets window of the application's size,
// with nothing of the application loaded. Writes, as JSON, launch to first shown frame
// and the resident size once it has been up for a second.
//   bare_window <result.json>
// QUORVANE_LAUNCH_EPOCH_MS (set by the calling script just before the launch) is the
// launch instant, as for monitor_session. Under callgrind it ends at the first frame, with
// the counts dumped there ("first frame").
#include <valgrind/callgrind.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "process_figures.h"

namespace {
qint64 g_firstFrameMs = 0;

class Window final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (g_firstFrameMs)
            return;
        g_firstFrameMs = QDateTime::currentMSecsSinceEpoch();
        if (RUNNING_ON_VALGRIND) {
            CALLGRIND_DUMP_STATS_AT("first frame");
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
    }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    const qint64 launchMs = qEnvironmentVariable("QUORVANE_LAUNCH_EPOCH_MS").toLongLong();
    QApplication app(argc, argv);
    Window window;
    window.resize(1360, 1000);
    window.show();
    const QString target = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(1000, &app, [&] {
        const QByteArray json = QStringLiteral("{\"launchToFirstFrameMs\": %1, \"rssKb\": %2}\n")
                                    .arg(g_firstFrameMs && launchMs ? g_firstFrameMs - launchMs : -1)
                                    .arg(process_figures::statusKb("VmRSS:"))
                                    .toUtf8();
        QFile out(target);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(json);
        QCoreApplication::exit(0);
    });
    return app.exec();
}
