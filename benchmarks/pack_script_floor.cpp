// The floor of a pack's load in the engine: a bare Qt WebEngine view, a page under an
// address of its own and a scheme of the pack scheme's kind (secure, CORS-enabled, past the
// page's policy) that serves the pack's body from a QIODevice. Each form of the hand-over
// runs in a page of its own (its own address, so its own renderer, as every pack page has):
//   text      the page reads the served body as text and makes the function of it with
//             new Function, as the program does
//   literal   a served script that calls JSON.parse on the payload's JSON as a string
//             literal, then new Function (the form before)
//   function  a served script holding the body as a function (what the engine's own
//             script loading gives, without the function body's own checks)
// Prints, for each run, the time from the request to the data in the page, to the function
// made, and to the body's end, measured in the page; the host's wall time to the end; and
// the renderer process (the engine keeps one for the view: its first run is a fresh one's).
//   pack_script_floor [--bytes N] [--body string|comment] [--runs N] [forms...]
// The body is the scale benchmark's pack: a line of script and a string constant padded to
// N bytes (16 MiB by default); "comment" pads with a comment instead, which the engine skips
// without making a string of it.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>
#include <functional>

namespace {
constexpr const char* kScheme = "floor";

QByteArray jsonString(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out.append('\\').append(c);
        else if (c == '\n')
            out.append("\\n");
        else
            out.append(c);
    }
    return out.append('"');
}

class Handler final : public QWebEngineUrlSchemeHandler {
public:
    QByteArray body;

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QString form = job->requestUrl().path();
        QByteArray data;
        QByteArray type = "text/javascript;charset=utf-8";
        if (form == QLatin1String("text")) {
            data = body;
            type = "text/plain;charset=utf-8";
        } else if (form == QLatin1String("literal")) {
            data = "__floor.run(function () { __floor.load(JSON.parse(" + jsonString("{\"source\":" + jsonString(body) + "}")
                   + ")); });";
        } else if (form == QLatin1String("function")) {
            data = "__floor.ran(function (pack) {\n" + body + "\n});";
        } else {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* device = new QBuffer(job);
        device->setData(data);
        device->open(QIODevice::ReadOnly);
        job->reply(type, device);
    }
};

const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var start = 0, marks = [];
function mark(what) { marks.push(what + ' ' + (performance.now() - start).toFixed(1)); }
var pack = { root: function () { return document.body; } };
function finish() { mark('body'); console.log('DONE ' + marks.join(', ')); }
window.__floor = {
  run: function (call) { mark('data'); call(); },
  load: function (payload) { var body = new Function('pack', String(payload.source)); mark('function'); body.call(undefined, pack); finish(); },
  ran: function (body) { mark('function'); body.call(undefined, pack); finish(); }
};
function go(form) {
  start = performance.now();
  var address = 'floor:' + form + '?' + Math.random();
  if (form === 'text') {
    var request = new XMLHttpRequest();
    request.open('GET', address);
    request.onload = function () { mark('data'); __floor.load({ source: request.responseText }); };
    request.send();
    return;
  }
  var script = document.createElement('script');
  script.src = address;
  document.documentElement.appendChild(script);
}
</script></head><body></body></html>)";

class Page final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QString&)> onDone;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (message.startsWith(QLatin1String("DONE ")) && onDone)
            onDone(message.mid(5));
    }
};

QString option(QStringList& arguments, const QString& name, const QString& fallback)
{
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}
} // namespace

int main(int argc, char** argv)
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled
                    | QWebEngineUrlScheme::ContentSecurityPolicyIgnored | QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const qsizetype bytes = option(arguments, QStringLiteral("--bytes"), QString::number(16 * 1024 * 1024)).toLongLong();
    const bool comment = option(arguments, QStringLiteral("--body"), QStringLiteral("string")) == QLatin1String("comment");
    const int runs = option(arguments, QStringLiteral("--runs"), QStringLiteral("3")).toInt();
    const QStringList forms = arguments.isEmpty() ? QStringList{QStringLiteral("text"), QStringLiteral("literal"),
                                                                QStringLiteral("function")}
                                                  : arguments;

    Handler handler;
    const QByteArray head = comment ? "pack.root().textContent = 'Scale benchmark';\n/*"
                                    : "pack.root().textContent = 'Scale benchmark';\nvar padding = '";
    const QByteArray tail = comment ? "*/\n" : "';\n";
    handler.body = head + QByteArray(std::max<qsizetype>(0, bytes - head.size() - tail.size()), 'x') + tail;
    auto* profile = new QWebEngineProfile(&app);
    profile->installUrlSchemeHandler(kScheme, &handler);
    QWebEngineView view;
    auto* page = new Page(profile, &view);
    view.setPage(page);
    view.resize(800, 600);
    view.show();
    std::printf("body of %lld bytes (%s)\n", static_cast<long long>(handler.body.size()), comment ? "comment" : "string");

    int step = 0;
    QElapsedTimer clock;
    std::function<void()> next = [&] {
        if (step >= runs * forms.size()) {
            QCoreApplication::quit();
            return;
        }
        const QString form = forms.at(step % forms.size());
        const int at = step++;
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [&, form](bool) {
            QObject::disconnect(page, &QWebEnginePage::loadFinished, nullptr, nullptr);
            clock.start();
            page->runJavaScript(QStringLiteral("go('%1')").arg(form));
        });
        page->onDone = [&, form](const QString& marks) {
            std::printf("%-9s %s, host %lld ms (renderer %lld)\n", qPrintable(form), qPrintable(marks),
                        static_cast<long long>(clock.elapsed()), static_cast<long long>(page->renderProcessPid()));
            std::fflush(stdout);
            QTimer::singleShot(0, next);
        };
        page->setHtml(QString::fromLatin1(kPage), QUrl(QStringLiteral("http://floor%1.invalid/").arg(at)));
    };
    QTimer::singleShot(0, next);
    return app.exec();
}
