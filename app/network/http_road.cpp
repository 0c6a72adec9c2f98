#include "network/http_road.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QStringList>

#include "network/one_way_body.h"

namespace {
// The certificate reasons of a refused handshake, kept on the reply as they come.
constexpr const char* kTlsReasons = "httpRoadTlsReasons";
} // namespace

QNetworkReply* HttpRoad::send(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& method,
                              const QByteArray& body)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto* device = new OneWayBody(body);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, device);
    device->setParent(reply);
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
    if (answerCut(reply))
        return QStringLiteral("the connection closed before the whole answer came (") + reply.errorString()
            + QLatin1Char(')');
    const QString reasons = reply.property(kTlsReasons).toString();
    if (tlsRefused(reply) && !reasons.isEmpty())
        return QStringLiteral("the TLS handshake was refused: ") + reasons;
    return reply.errorString();
}
