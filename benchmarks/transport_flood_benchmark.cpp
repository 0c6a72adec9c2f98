// How fast a pack page's reports reach the host: a flood of small reports (100 characters
// by default) through the pack page's own transport (the program's page, library and guard),
// and the same flood through QWebChannel on a bare page of the engine, the bridge the
// transport replaced. Prints, for each, the messages per second from the host's start of the
// flood to the last message's arrival; and the round trips per second of small requests
// answered one after another, through each.
//   transport_flood_benchmark [--messages N] [--chars N] [--rounds N] [--requests N]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cstdio>
#include <functional>

#include "view/pages/script/pack_web_page.h"

namespace {
int option(const QStringList& arguments, const QString& name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

// Runs the event loop as the program does until done() holds (looked at every millisecond),
// or the time is up.
bool runUntil(const std::function<bool()>& done, int ms = 120000)
{
    QEventLoop loop;
    QTimer look;
    QElapsedTimer since;
    since.start();
    bool held = done();
    QObject::connect(&look, &QTimer::timeout, [&] {
        held = done();
        if (held || since.elapsed() > ms)
            loop.quit();
    });
    look.start(1);
    if (!held)
        loop.exec();
    return held;
}

// The page's part of both: flood(n, chars) sends n reports through send(text); ask(n) makes
// n requests, each after the last one's answer, through request(text) (a promise).
const char* const kFloodScript = R"JS(
window.flood = function (count, chars) {
  var padding = new Array(chars + 1).join('x');
  for (var i = 0; i < count; i++) window.benchSend(String(i) + padding.slice(String(i).length));
};
window.ask = function (count) {
  var left = count;
  (function next() { if (left-- > 0) window.benchRequest('ping').then(next); else window.benchSend('asked'); })();
};
)JS";

// The bridge of the bare page: reports and requests as QWebChannel carries them.
class ChannelHost final : public QObject {
    Q_OBJECT
public:
    int reports = 0;
    bool asked = false;
    Q_INVOKABLE void report(const QString& text)
    {
        if (text == QLatin1String("asked"))
            asked = true;
        else
            ++reports;
    }
    Q_INVOKABLE QString request(const QString& text) { return text; }
};

struct Figures {
    double messagesPerSecond = 0;
    double roundTripsPerSecond = 0;
};

void print(const char* name, const Figures& figures, int messages, int chars)
{
    std::printf("%-12s %d reports of %d characters: %.0f messages/s; requests one after another: %.0f round trips/s\n",
                name, messages, chars, figures.messagesPerSecond, figures.roundTripsPerSecond);
}

Figures channelRun(int messages, int chars, int requests)
{
    QWebEngineView view;
    view.resize(400, 300);
    ChannelHost host;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("host"), &host);
    view.page()->setWebChannel(&channel);
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setSourceCode(QString::fromUtf8(library.readAll()) + QString::fromLatin1(kFloodScript) + QStringLiteral(R"JS(
new QWebChannel(qt.webChannelTransport, function (channel) {
  var host = channel.objects.host;
  window.benchSend = function (text) { host.report(text); };
  window.benchRequest = function (text) { return new Promise(function (resolve) { host.request(text, resolve); }); };
  window.benchReady = true;
});
)JS"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    view.page()->scripts().insert(script);
    view.setHtml(QStringLiteral("<!doctype html><title>channel</title><p>channel</p>"), QUrl(QStringLiteral("http://channel.invalid/")));
    view.show();
    bool ready = false;
    bool asking = false;
    runUntil([&] {
        if (!asking) {
            asking = true;
            view.page()->runJavaScript(QStringLiteral("window.benchReady === true"), [&](const QVariant& v) {
                ready = v.toBool();
                asking = false;
            });
        }
        return ready;
    });
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    view.page()->runJavaScript(QStringLiteral("flood(%1, %2)").arg(messages).arg(chars));
    if (runUntil([&] { return host.reports >= messages; }))
        figures.messagesPerSecond = messages * 1000.0 / std::max<qint64>(1, timer.elapsed());
    timer.restart();
    view.page()->runJavaScript(QStringLiteral("ask(%1)").arg(requests));
    if (runUntil([&] { return host.asked; }))
        figures.roundTripsPerSecond = requests * 1000.0 / std::max<qint64>(1, timer.elapsed());
    return figures;
}

Figures transportRun(int messages, int chars, int requests)
{
    QWidget window;
    window.resize(400, 300);
    PackWebPage* page = PackWebPage::create(&window);
    page->view()->resize(400, 300);
    int reports = 0;
    bool asked = false;
    bool loaded = false;
    QObject::connect(page, &PackWebPage::loadFinished, [&] { loaded = true; });
    // The messages arrive as the argument lists of the handlers' calls; each is let go of at
    // once (the host's hold with it).
    QObject::connect(page, &PackWebPage::hostMessage, [&](const QString& arguments, const PackWebPage::MessageHold&) {
        if (arguments == QLatin1String("asked"))
            asked = true;
        else
            ++reports;
    });
    QObject::connect(page, &PackWebPage::apiRequest,
                     [&](qint64 id, const QString&) { page->answerApi(id, QStringLiteral("\"pong\"")); });
    page->setContent(QStringLiteral("<!doctype html><title>transport</title><p>transport</p><script>") + QString::fromLatin1(kFloodScript)
                         + QStringLiteral("window.benchSend = function (text) { __bmsPackTransport.send('host', text); };"
                                          "window.benchRequest = function (text) { return __bmsPackTransport.send('api', text); };"
                                          "</script>"),
                     QString());
    window.show();
    runUntil([&] { return loaded; });
    page->closeNavigation();
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    page->evaluate(QStringLiteral("flood(%1, %2);").arg(messages).arg(chars), [](std::optional<QString>) {});
    if (runUntil([&] { return reports >= messages; }))
        figures.messagesPerSecond = messages * 1000.0 / std::max<qint64>(1, timer.elapsed());
    timer.restart();
    page->evaluate(QStringLiteral("ask(%1);").arg(requests), [](std::optional<QString>) {});
    if (runUntil([&] { return asked; }))
        figures.roundTripsPerSecond = requests * 1000.0 / std::max<qint64>(1, timer.elapsed());
    delete page;
    return figures;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int messages = option(arguments, QStringLiteral("--messages"), 20000);
    const int chars = option(arguments, QStringLiteral("--chars"), 100);
    const int rounds = option(arguments, QStringLiteral("--rounds"), 3);
    const int requests = option(arguments, QStringLiteral("--requests"), 500);
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        print("transport", transportRun(messages, chars, requests), messages, chars);
        print("QWebChannel", channelRun(messages, chars, requests), messages, chars);
        std::fflush(stdout);
    }
    return 0;
}

#include "transport_flood_benchmark.moc"
