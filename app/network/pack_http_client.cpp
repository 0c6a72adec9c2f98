#include "network/pack_http_client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include "core/async_one_shot.h"
#include "core/background_work.h"

namespace {
// The request as it goes on the wire. The page's headers go unchanged; the framing ones
// (which the page may not give) are ours: one request per connection, closed after it.
// Through an http proxy a plain-http request names its whole URL (absolute form) and
// carries the proxy's credentials, as Qt Network sends it.
QByteArray requestBytes(const QByteArray& method, const QUrl& url, bool secure, const QNetworkProxy* httpProxy,
                        const PackHttpClient::Headers& headers, const std::optional<QByteArray>& body)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port();
    if (port >= 0 && port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);
    if (httpProxy)
        target = "http://" + host + target;

    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (httpProxy && !httpProxy->user().isEmpty())
        bytes += "Proxy-Authorization: Basic "
            + (httpProxy->user() + QLatin1Char(':') + httpProxy->password()).toUtf8().toBase64() + "\r\n";
    for (const auto& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    // These methods expect content: an empty one is declared as such.
    if (body || method == "POST" || method == "PUT" || method == "PATCH")
        bytes += "Content-Length: " + QByteArray::number(body ? body->size() : 0) + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    if (body)
        bytes += *body;
    return bytes;
}

// The proxy Qt Network would take for the URL (http_proxy, https_proxy and no_proxy here,
// read at each request): the first of the system's list that a socket can use.
QNetworkProxy proxyFor(const QUrl& url)
{
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::HttpProxy
            || proxy.type() == QNetworkProxy::Socks5Proxy)
            return proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}
} // namespace

PackHttpClient::PackHttpClient() = default;

PackHttpClient::~PackHttpClient() { close(); }

void PackHttpClient::close()
{
    if (_closed)
        return;
    _closed = true;
    for (QTcpSocket* socket : {_socket.get(), _spare.get()})
        if (socket)
            socket->abort();
    _waitOver();
}

std::unique_ptr<QTcpSocket> PackHttpClient::_makeSocket(bool secure)
{
    std::unique_ptr<QTcpSocket> socket;
    if (secure) {
        // The default configuration: the system's authorities, no error ever ignored.
        auto* tls = new QSslSocket;
        tls->setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket.reset(tls);
        QObject::connect(tls, &QSslSocket::encrypted, tls, [this] { _waitOver(); });
    } else {
        socket = std::make_unique<QTcpSocket>();
    }
    // The socket stops reading from the connection once this much waits unread.
    socket->setReadBufferSize(kChunkBytes);
    QObject::connect(socket.get(), &QAbstractSocket::stateChanged, socket.get(), [this] { _waitOver(); });
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(), [this] { _waitOver(); });
    QObject::connect(socket.get(), &QIODevice::readyRead, socket.get(), [this] { _waitOver(); });
    return socket;
}

// The first address of each family, in the order the system gives them.
QCoro::Task<std::vector<QHostAddress>> PackHttpClient::_lookUp(QString host)
{
    auto found = std::make_shared<std::optional<QHostInfo>>();
    QObject context;
    QHostInfo::lookupHost(host, &context, [this, found](const QHostInfo& info) {
        *found = info;
        _waitOver();
    });
    while (!*found)
        co_await _waitForNews();
    std::vector<QHostAddress> families;
    for (const QHostAddress& address : (*found)->addresses()) {
        const bool seen = std::any_of(families.begin(), families.end(), [&](const QHostAddress& kept) {
            return kept.protocol() == address.protocol();
        });
        if (!seen)
            families.push_back(address);
    }
    if (families.empty())
        throw Failure(("the host name was not found: " + (*found)->errorString()).toStdString());
    co_return families;
}

// Connects as Qt Network does: with addresses of both families, the first family at once
// and the other after 300 ms (or as soon as the first fails); the first connection made
// wins. Without them, to the host (or proxy) by its name.
QCoro::Task<void> PackHttpClient::_connect(QString host, quint16 port, bool secure, std::vector<QHostAddress> families)
{
    const auto start = [&](QTcpSocket& socket, const QHostAddress* address) {
        const QString target = address ? address->toString() : host;
        if (secure)
            static_cast<QSslSocket&>(socket).connectToHostEncrypted(target, port, host);
        else
            socket.connectToHost(target, port);
    };
    const auto ready = [secure](const QTcpSocket* socket) {
        return socket
            && (secure ? static_cast<const QSslSocket*>(socket)->isEncrypted()
                       : socket->state() == QAbstractSocket::ConnectedState);
    };
    const auto failed = [](const QTcpSocket* socket) { return socket && socket->state() == QAbstractSocket::UnconnectedState; };

    if (families.size() < 2)
        families.clear(); // one family: the socket tries each of its addresses in turn
    start(*_socket, families.empty() ? nullptr : &families[0]);
    bool spareDue = false;
    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &delay, [this, &spareDue] {
        spareDue = true;
        _waitOver();
    });
    if (families.size() > 1)
        delay.start(300);
    for (;;) {
        _throwIfClosed();
        if (ready(_spare.get()) && !ready(_socket.get()))
            std::swap(_socket, _spare);
        if (ready(_socket.get()))
            break;
        if (families.size() > 1 && !_spare && (spareDue || failed(_socket.get()))) {
            _spare = _makeSocket(secure);
            _spare->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            start(*_spare, &families[1]);
            continue;
        }
        if (failed(_socket.get()) && (!_spare || failed(_spare.get()))) {
            const QString why = _socket->error() == QAbstractSocket::UnknownSocketError ? QString() : _socket->errorString();
            throw Failure(("the connection could not be made: " + why).toStdString());
        }
        co_await _waitForNews();
    }
    if (_spare) {
        _spare->abort();
        _spare.reset();
    }
}

QCoro::Task<PackHttpClient::Head> PackHttpClient::send(QByteArray method, QUrl url, Headers headers,
                                                       std::optional<QByteArray> body)
{
    if (_closed || _socket)
        throw Failure("the HTTP client is closed or already used");
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    _reader = std::make_unique<HttpResponseReader>(method == "HEAD", kChunkBytes);
    _socket = _makeSocket(secure);
    // https goes through a proxy as a tunnel (CONNECT), which the socket opens; plain http
    // through an http proxy is sent to the proxy itself.
    const QNetworkProxy proxy = proxyFor(url);
    const bool toHttpProxy = !secure && proxy.type() == QNetworkProxy::HttpProxy;
    if (toHttpProxy) {
        _socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        co_await _connect(proxy.hostName(), quint16(proxy.port()), false, {});
    } else {
        _socket->setProxy(proxy);
        const QString host = url.host(QUrl::FullyEncoded);
        const quint16 port = quint16(url.port(secure ? 443 : 80));
        std::vector<QHostAddress> families;
        if (proxy.type() == QNetworkProxy::NoProxy && QHostAddress(host).isNull())
            families = co_await _lookUp(host);
        co_await _connect(host, port, secure, families);
    }
    QTcpSocket* socket = _socket.get();
    socket->write(requestBytes(method, url, secure, toHttpProxy ? &proxy : nullptr, headers, body));

    for (;;) {
        try {
            if (std::optional<Head> head = _reader->takeHead())
                co_return std::move(*head);
        } catch (const HttpResponseReader::Malformed& e) {
            throw Failure(std::string("malformed HTTP answer: ") + e.what());
        }
        if (!_receive())
            co_await _waitForNews();
    }
}

QCoro::Task<std::optional<QByteArray>> PackHttpClient::nextChunk()
{
    if (!_reader)
        throw Failure("nothing was sent");
    for (;;) {
        _throwIfClosed();
        QByteArray piece;
        HttpResponseReader::Step step;
        try {
            step = _reader->nextPiece(piece);
        } catch (const HttpResponseReader::Malformed& e) {
            throw Failure(std::string("malformed HTTP answer: ") + e.what());
        }
        if (step == HttpResponseReader::Step::Piece)
            co_return piece;
        if (step == HttpResponseReader::Step::End)
            co_return std::nullopt;
        if (!_receive())
            co_await _waitForNews();
    }
}

// Hands the reader what the socket holds, or the end of the connection; false when there
// is nothing yet and the caller must wait.
bool PackHttpClient::_receive()
{
    _throwIfClosed();
    if (_socket->bytesAvailable() > 0) {
        _reader->feed(_socket->read(kChunkBytes));
        return true;
    }
    _throwIfBroken();
    if (_socket->state() != QAbstractSocket::UnconnectedState)
        return false;
    _reader->finish();
    return true;
}

void PackHttpClient::_throwIfClosed() const
{
    if (_closed)
        throw Failure("the HTTP exchange was closed");
}

// The peer's close ends the answer (which the reader judges); every other error ends the
// exchange.
void PackHttpClient::_throwIfBroken() const
{
    _throwIfClosed();
    const QAbstractSocket::SocketError error = _socket->error();
    if (error != QAbstractSocket::UnknownSocketError && error != QAbstractSocket::RemoteHostClosedError)
        throw Failure(("the HTTP exchange failed: " + _socket->errorString()).toStdString());
}

void PackHttpClient::_waitOver()
{
    if (auto wake = std::exchange(_wake, {}))
        wake();
}

QCoro::Task<void> PackHttpClient::_waitForNews()
{
    AsyncOneShot<> news;
    _wake = [news]() mutable { news.resolve(); };
    BackgroundWork::Scope inFlight;
    co_await news.wait();
    _wake = {};
    _throwIfClosed();
}
