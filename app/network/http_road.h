#pragma once
// The one road of the program's own HTTP calls (accounts, gateway, release service, crash
// intake, cloud configurations): Qt Network, so that proxies (http_proxy, https_proxy,
// no_proxy) and their credentials, the fallback between a host's addresses, kept-alive
// connections and TLS session reuse come with it.
//
// Reads (GET, HEAD) go as Qt sends them: on a kept-alive connection that died while idle Qt
// sends them again on a new one. Qt would send a write again as well, also after the peer
// may have acted on it; a write's body (WriteBody) therefore lets Qt send it again only
// where nothing of it can have been acted on, else the reply ends with ContentReSendError,
// which answerCut() tells.
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class HttpRoad {
public:
    // Sends the request without redirects, cookies or HTTP/2 (the once-only sending holds
    // for HTTP/1.1). The reply belongs to the caller.
    static QNetworkReply* send(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& method,
                               const QByteArray& body = {});
    // The request went out and the connection broke off before the whole answer came.
    static bool answerCut(const QNetworkReply& reply);
    // The TLS handshake was refused (the peer's certificate or the protocol).
    static bool tlsRefused(const QNetworkReply& reply);
    // Why the exchange failed, in English for the log: a TLS refusal with each reason Qt
    // gave for the peer's certificate.
    static QString failureReason(const QNetworkReply& reply);
};
