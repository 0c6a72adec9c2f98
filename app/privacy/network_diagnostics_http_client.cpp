/*
 * Posts one crash report and returns the HTTP status, or throws DiagnosticsHttpError when there is
 * no usable answer. Closing refuses later sends but does not abort one already waiting.
 */
#include "privacy/network_diagnostics_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <qcoro/qcorosignal.h>

#include "core/background_work.h"
#include "core/secure_endpoint.h"
#include "network/http_road.h"

NetworkDiagnosticsHttpClient::NetworkDiagnosticsHttpClient(Millis timeout)
    : _timeout(timeout)
{
}

NetworkDiagnosticsHttpClient::~NetworkDiagnosticsHttpClient() = default;

QCoro::Task<int> NetworkDiagnosticsHttpClient::send(DiagnosticsHttpRequest request)
{
    if (_closed || !_http)
        throw DiagnosticsHttpError("the crash-report HTTP client is closed");
    if (!SecureEndpoint::isAllowed(request.url))
        throw DiagnosticsHttpError("the crash-report address is not an https address");
    QNetworkRequest http = SecureEndpoint::request(request.url);
    for (const auto& [name, value] : request.headers)
        http.setRawHeader(name, value);

    BackgroundWork::Scope inFlight;
    QNetworkReply* reply = HttpRoad::send(*_http.get(), http, "POST", request.body);
    // The coroutine can resume from inside the reply's own finished signal, so the reply is
    // released through the event loop and not deleted on the spot.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    bool timedOut = false;
    TimerHandle deadline = Clock::instance().schedule(_timeout, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    deadline.cancel();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested first because the deadline's abort also ends the reply as a failure, which the checks
    // below would report as something else.
    if (timedOut)
        throw DiagnosticsHttpError("the crash-report service did not answer in time");
    if (HttpRoad::answerCut(*reply))
        throw DiagnosticsHttpError("the crash-report service's answer was cut: " + HttpRoad::failureReason(*reply).toStdString());
    if (!status.isValid())
        throw DiagnosticsHttpError("the crash-report service could not be reached: " + HttpRoad::failureReason(*reply).toStdString());
    // An error status such as 429 is returned, not thrown.
    co_return status.toInt();
}
