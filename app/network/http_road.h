#pragma once
// The one road of the program's own HTTP calls (accounts, gateway, release service, crash
// intake, cloud configurations): Qt Network, so that proxies (http_proxy, https_proxy,
// no_proxy), the fallback between a host's addresses, kept-alive connections and TLS
// session reuse come with it.
//
// Qt sends a request again, unasked, when its connection closes before the answer; a write
// whose answer was cut would reach the peer twice or more. Every request therefore goes
// with a body that can be read once (an empty one without content): Qt cannot send it
// again and ends the reply with ContentReSendError, which answerCut() tells.
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class HttpRoad {
public:
    // Sends the request once, without redirects, cookies or HTTP/2 (the once-only sending
    // holds for HTTP/1.1). The reply belongs to the caller.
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
