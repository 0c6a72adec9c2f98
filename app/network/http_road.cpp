#include "network/http_road.h"

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QStringList>

#include "network/write_body.h"

namespace {
// The certificate reasons of a refused handshake, kept on the reply as they come.
constexpr const char* kTlsReasons = "httpRoadTlsReasons";
// How many connections the manager's replies have started so far, and how many of those
// replies are still in flight, kept on the manager.
constexpr const char* kConnectionsStarted = "httpRoadConnectionsStarted";
constexpr const char* kConnectionsOpening = "httpRoadConnectionsOpening";

bool isRead(const QByteArray& method) { return method == "GET" || method == "HEAD"; }

// Whether Qt sends this plain-http request to an http proxy that holds credentials (the
// proxy that answers with 407 first). As Qt Network picks it for the manager.
bool viaHttpProxyWithCredentials(const QNetworkAccessManager& manager, const QUrl& url)
{
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (QNetworkProxyFactory* factory = manager.proxyFactory())
        proxies = factory->queryProxy(query);
    else if (manager.proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {manager.proxy()};
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    if (proxies.isEmpty())
        return false;
    const QNetworkProxy& proxy = proxies.first();
    return (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy)
        && !proxy.user().isEmpty();
}

int connectionsStarted(const QNetworkAccessManager& manager) { return manager.property(kConnectionsStarted).toInt(); }
} // namespace

QNetworkReply* HttpRoad::send(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& method,
                              const QByteArray& body)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QNetworkReply* reply = nullptr;
    if (isRead(method) && body.isEmpty()) {
        reply = method == "HEAD" ? manager.head(request) : manager.get(request);
    } else {
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        // Kept: no reply of this manager was opening a connection as this one was sent and
        // none started one since (any connection opened meanwhile may be the one it took).
        const bool noneOpening = manager.property(kConnectionsOpening).toInt() == 0;
        const int startedBefore = connectionsStarted(manager);
        QPointer<QNetworkAccessManager> owner(&manager);
        auto* device = new WriteBody(body, viaHttpProxyWithCredentials(manager, request.url()), [owner, noneOpening, startedBefore] {
            return owner && noneOpening && connectionsStarted(*owner) == startedBefore;
        });
        reply = manager.sendCustomRequest(request, method, device);
        device->setParent(reply);
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, device, &WriteBody::sendingUnderway);
        QObject::connect(reply, &QNetworkReply::requestSent, device, &WriteBody::sendingUnderway);
    }

    // Counted for the writes' judgement of their connection.
    QPointer<QNetworkAccessManager> owner(&manager);
    auto opening = std::make_shared<bool>(false); // this reply started a connection
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &manager, [owner, opening] {
        owner->setProperty(kConnectionsStarted, connectionsStarted(*owner) + 1);
        if (!*opening) {
            *opening = true;
            owner->setProperty(kConnectionsOpening, owner->property(kConnectionsOpening).toInt() + 1);
        }
    });
    const auto settled = [owner, opening] {
        if (owner && *opening) {
            *opening = false;
            owner->setProperty(kConnectionsOpening, owner->property(kConnectionsOpening).toInt() - 1);
        }
    };
    QObject::connect(reply, &QNetworkReply::finished, &manager, settled);
    QObject::connect(reply, &QObject::destroyed, &manager, settled);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
        QStringList reasons;
        for (const QSslError& error : errors)
            reasons << error.errorString();
        reply->setProperty(kTlsReasons, reasons.join(QStringLiteral("; ")));
    });
    return reply;
}

bool HttpRoad::answerCut(const QNetworkReply& reply)
{
    switch (reply.error()) {
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return true;
    default:
        return false;
    }
}

bool HttpRoad::tlsRefused(const QNetworkReply& reply) { return reply.error() == QNetworkReply::SslHandshakeFailedError; }

QString HttpRoad::failureReason(const QNetworkReply& reply)
{
    if (answerCut(reply)) {
        const QString cut = QStringLiteral("the connection closed before the whole answer came");
        // Qt has no text of its own for the refused second sending ("Unknown error").
        if (reply.error() == QNetworkReply::ContentReSendError)
            return cut;
        return cut + QStringLiteral(" (") + reply.errorString() + QLatin1Char(')');
    }
    const QString reasons = reply.property(kTlsReasons).toString();
    if (tlsRefused(reply) && !reasons.isEmpty())
        return QStringLiteral("the TLS handshake was refused: ") + reasons;
    return reply.errorString();
}
