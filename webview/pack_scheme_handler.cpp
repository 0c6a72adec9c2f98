#include "pack_scheme_handler.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "pack_page_transport.h"

void PackSchemeHandler::registerScheme()
{
    static bool registered = false;
    if (std::exchange(registered, true))
        return;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // A page of another origin reaches it (CORS-enabled: XMLHttpRequest and script
    // elements may load it), past the page's policy, which otherwise allows no connection
    // and no script from elsewhere; nothing it serves reaches anything else.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled
                    | QWebEngineUrlScheme::ContentSecurityPolicyIgnored | QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

PackSchemeHandler& PackSchemeHandler::of(QWebEngineProfile* profile)
{
    static PackSchemeHandler* handler = nullptr;
    if (!handler) {
        handler = new PackSchemeHandler(profile);
        profile->installUrlSchemeHandler(kScheme, handler);
    }
    return *handler;
}

void PackSchemeHandler::add(const QString& token, PackPageTransport* transport) { _pages.insert(token, transport); }

void PackSchemeHandler::remove(const QString& token) { _pages.remove(token); }

void PackSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    // "<token>/ring" or "<token>/call/<n>"; the page's token is all it may name.
    const QString path = job->requestUrl().path();
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    PackPageTransport* transport = slash > 0 ? _pages.value(path.left(slash)).data() : nullptr;
    if (!transport || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QStringView what = QStringView(path).mid(slash + 1);
    if (what == QLatin1String("ring")) {
        auto* empty = new QBuffer(job);
        empty->open(QIODevice::ReadOnly);
        job->reply("text/plain", empty);
        transport->ring();
        return;
    }
    if (what.startsWith(QLatin1String("call/"))) {
        bool number = false;
        const int id = what.mid(5).toInt(&number);
        if (QIODevice* text = number ? transport->takeServedCall(id, job) : nullptr) {
            job->reply("text/plain;charset=utf-8", text);
            return;
        }
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
