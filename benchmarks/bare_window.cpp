// The floor of the start-up figures: a plain Qt Widgets window of the application's size
// and place, with a few labels and a button (text costs fonts, which a bare window does
// not load) and nothing of the application. Writes, as JSON, launch to its first paint and
// the resident size once it has been up for a second; startup_benchmark.sh adds when the
// frame reached the screen.
//   bare_window <result.json>
// QUORVANE_LAUNCH_EPOCH_MS (set by the calling script just before the launch) is the
// launch instant, as for monitor_session. Under callgrind it ends at the first frame, with
// the counts dumped there ("first frame").
#include <valgrind/callgrind.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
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
    // Where and how large the application's window comes up.
    window.setGeometry(10, 10, 1280, 900);
    auto* layout = new QVBoxLayout(&window);
    for (const char* text : {"Battery pack", "Pack voltage 52.80 V", "Current 8.40 A", "State of charge 76 %"})
        layout->addWidget(new QLabel(QString::fromLatin1(text)));
    layout->addWidget(new QPushButton(QStringLiteral("Connect")));
    layout->addStretch();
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
