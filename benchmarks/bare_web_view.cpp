// The floor of the first pack page: a bare Qt Widgets window of the application's size
// that, once it shows, puts a Qt WebEngine view in itself and loads a small local page.
// Writes, as JSON, the time from making the view to the page's load, the longest the window
// stood still meanwhile (the engine starts on the UI thread), and the resident size then
// (this process alone, and with the engine's helper processes).
//   bare_web_view <result.json>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>

#include "monitor_session/stall_watch.h"
#include "process_figures.h"

namespace {
class Window final : public QWidget {
public:
    std::function<void()> onFirstFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (onFirstFrame)
            QTimer::singleShot(0, this, std::exchange(onFirstFrame, {}));
    }
};

void write(const QString& target, const QByteArray& json)
{
    QFile out(target);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(json);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    QApplication app(argc, argv);
    const QString target = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir folder;
    const QString page = folder.filePath(QStringLiteral("page.html"));
    write(page, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Local page</title></head>"
                "<body><p>A local page.</p></body></html>\n");

    Window window;
    window.resize(1360, 1000);
    QElapsedTimer clock;
    std::unique_ptr<StallWatch> stalls;
    window.onFirstFrame = [&] {
        clock.start();
        stalls = std::make_unique<StallWatch>(window);
        auto* view = new QWebEngineView(&window);
        view->setGeometry(window.rect());
        QObject::connect(view, &QWebEngineView::loadFinished, &app, [&](bool ok) {
            const qint64 loadMs = clock.elapsed();
            const qint64 stallMs = stalls->stop();
            write(target, QStringLiteral("{\"loadMs\": %1, \"loaded\": %2, \"rssKb\": %3, \"treeRssKb\": %4, \"longestStallMs\": %5}\n")
                              .arg(loadMs)
                              .arg(ok ? QStringLiteral("true") : QStringLiteral("false"))
                              .arg(process_figures::statusKb("VmRSS:"))
                              .arg(process_figures::treeRssKb())
                              .arg(stallMs)
                              .toUtf8());
            QCoreApplication::exit(ok ? 0 : 1);
        });
        view->show();
        view->load(QUrl::fromLocalFile(page));
    };
    window.show();
    return app.exec();
}
