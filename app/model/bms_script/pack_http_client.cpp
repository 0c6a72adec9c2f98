#include "model/bms_script/pack_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/async_one_shot.h"
#include "core/background_work.h"
#include "core/secure_endpoint.h"

namespace {
// Qt reports an HTTP error status as a reply error too; only these mean the exchange itself
// failed (no answer, a body that broke off, an aborted reply).
bool exchangeFailed(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError || error == QNetworkReply::ProxyAuthenticationRequiredError)
        return false;
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}
} // namespace

PackHttpClient::PackHttpClient() : _http(std::make_unique<QNetworkAccessManager>())
{
    _http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

PackHttpClient::~PackHttpClient()
{
    close();
    if (_reply)
        _reply->deleteLater();
}

void PackHttpClient::close()
{
    if (_closed)
        return;
    _closed = true;
    if (_reply)
        _reply->abort();
    if (auto wake = std::exchange(_wake, {}))
        wake();
}

QCoro::Task<PackHttpClient::Head> PackHttpClient::send(QByteArray method, QUrl url, Headers headers,
                                                       std::optional<QByteArray> body)
{
    if (_closed || _reply)
        throw Failure("the HTTP client is closed or already used");
    QNetworkRequest request = SecureEndpoint::request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (method == "GET")
        _reply = _http->get(request);
    else if (method == "HEAD")
        _reply = _http->head(request);
    else
        _reply = _http->sendCustomRequest(request, method, body.value_or(QByteArray()));
    // Qt stops reading from the socket once this much is waiting, so the body streams.
    _reply->setReadBufferSize(kChunkBytes);

    while (!_reply->isFinished() && !_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        co_await _waitForNews(true);
        if (_closed)
            throw Failure("the HTTP exchange was closed");
    }
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw Failure(("no HTTP answer: " + _reply->errorString()).toStdString());
    Head head;
    head.status = status.toInt();
    for (const auto& pair : _reply->rawHeaderPairs())
        head.headers.emplace_back(pair.first, pair.second);
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        head.contentLength = length.toLongLong();
    co_return head;
}

QCoro::Task<std::optional<QByteArray>> PackHttpClient::nextChunk()
{
    if (!_reply)
        throw Failure("nothing was sent");
    for (;;) {
        if (_closed)
            throw Failure("the HTTP exchange was closed");
        if (_reply->bytesAvailable() > 0)
            co_return _reply->read(kChunkBytes);
        if (_reply->isFinished()) {
            _throwIfBroken();
            co_return std::nullopt;
        }
        co_await _waitForNews(false);
    }
}

void PackHttpClient::_throwIfBroken() const
{
    if (exchangeFailed(_reply->error()))
        throw Failure(("the HTTP exchange failed: " + _reply->errorString()).toStdString());
}

QCoro::Task<void> PackHttpClient::_waitForNews(bool headOnly)
{
    AsyncOneShot<> news;
    QObject context;
    auto resolve = [news]() mutable { news.resolve(); };
    QObject::connect(_reply, &QNetworkReply::finished, &context, resolve);
    if (headOnly)
        QObject::connect(_reply, &QNetworkReply::metaDataChanged, &context, resolve);
    else
        QObject::connect(_reply, &QIODevice::readyRead, &context, resolve);
    _wake = resolve;
    BackgroundWork::Scope inFlight;
    co_await news.wait();
    _wake = {};
}
