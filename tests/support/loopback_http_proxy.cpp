/*
 * Collects each client's bytes until a request head is complete, refuses it with a 407 while
 * demanded credentials are missing, then opens an upstream socket and hands both ends to pipe().
 * Before that handover the unfinished head is kept in a property of the client socket itself.
 * After it nothing is parsed any more, so later requests on the same connection pass through
 * without being recorded. Client sockets are children of the proxy and each upstream is a child of
 * its client, which decides the order of clean-up.
 */
#include "support/loopback_http_proxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

namespace {
// Names the dynamic property that holds a client's unfinished head between two readyRead signals.
constexpr const char* kHead = "proxyHead";

// Carries bytes both ways until either side closes, then closes the other. What the client
// sends before the upstream connection stands waits in the client's buffer.
void pipe(QTcpSocket* client, QTcpSocket* upstream)
{
    // A QPointer turns null when its socket is destroyed, so a handler run for one side cannot
    // touch the other after it has gone.
    const QPointer<QTcpSocket> c(client), u(upstream);
    const auto forward = [c, u] {
        if (c && u && u->state() == QAbstractSocket::ConnectedState)
            u->write(c->readAll());
    };
    QObject::connect(client, &QTcpSocket::readyRead, upstream, forward);
    // Bytes that arrived during the connect raise no second readyRead, so they are fetched here.
    QObject::connect(upstream, &QTcpSocket::connected, upstream, forward);
    QObject::connect(upstream, &QTcpSocket::readyRead, client, [c, u] {
        if (c && u && c->state() == QAbstractSocket::ConnectedState)
            c->write(u->readAll());
    });
    QObject::connect(client, &QTcpSocket::disconnected, upstream, [u] {
        if (u)
            u->disconnectFromHost();
    });
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [c, u] {
        if (c && u && c->state() == QAbstractSocket::ConnectedState) {
            // The last upstream bytes are queued before the close; disconnectFromHost() still
            // sends pending writes.
            c->write(u->readAll());
            c->disconnectFromHost();
        }
    });
}
// The head's fields, each ending in CRLF.
bool carriesCredentials(const QByteArray& fields, const QByteArray& credentials)
{
    // Splitting at '\n' leaves a '\r' on each field, which trimmed() removes. For "u:p" the value
    // must be exactly "Basic dTpw"; the field name may be in any case, the scheme may not.
    for (const QByteArray& field : fields.split('\n')) {
        const qsizetype colon = field.indexOf(':');
        if (colon > 0 && field.left(colon).trimmed().toLower() == "proxy-authorization"
            && field.mid(colon + 1).trimmed() == "Basic " + credentials.toBase64())
            return true;
    }
    return false;
}

// The prefix has 15 characters, hence mid(15). A missing or unreadable length gives 0, meaning no
// body to skip.
qsizetype contentLength(const QByteArray& fields)
{
    for (const QByteArray& field : fields.split('\n'))
        if (field.toLower().startsWith("content-length:"))
            return field.mid(15).trimmed().toLongLong();
    return 0;
}
} // namespace

LoopbackHttpProxy::LoopbackHttpProxy() : _server(std::make_unique<QTcpServer>())
{
    _server->listen(QHostAddress(QHostAddress::LocalHost), 0);
    connect(_server.get(), &QTcpServer::newConnection, this, &LoopbackHttpProxy::onNewConnection);
}

LoopbackHttpProxy::~LoopbackHttpProxy()
{
    // The pipes' handlers must not run while the sockets go with the proxy.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->disconnect();
    // Upstream sockets go with their client, so deleting from a recursive list would free them
    // twice.
    qDeleteAll(findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly));
}

QUrl LoopbackHttpProxy::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort())); }

void LoopbackHttpProxy::onNewConnection()
{
    while (QTcpSocket* client = _server->nextPendingConnection()) {
        // Taken from the server so that the destructor finds the socket among the proxy's
        // children.
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onClientData(client); });
    }
}

void LoopbackHttpProxy::onClientData(QTcpSocket* client)
{
    // Until the head is complete; then the pipe takes the connection over.
    QByteArray head = client->property(kHead).toByteArray() + client->readAll();
    // A request without the credentials asked for is answered with a 407 (its body read
    // and dropped), and the connection waits for the next.
    qsizetype end = head.indexOf("\r\n\r\n");
    // Loops because several refused requests may already be buffered. The two extra bytes keep the
    // CRLF of the last field.
    while (end >= 0 && !_credentials.isEmpty() && !carriesCredentials(head.left(end + 2), _credentials)) {
        const qsizetype length = contentLength(head.left(end + 2));
        // With end at 100 and a length of 5, 109 bytes are needed; until they are there the head
        // is stored below and nothing is answered yet.
        if (head.size() < end + 4 + length)
            break;
        _lines.push_back(head.left(head.indexOf("\r\n")));
        ++_refusals;
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"loopback\"\r\n"
                      "Content-Length: 0\r\n\r\n");
        head.remove(0, end + 4 + length);
        end = head.indexOf("\r\n\r\n");
    }
    if (end < 0 || (!_credentials.isEmpty() && !carriesCredentials(head.left(end + 2), _credentials))) {
        client->setProperty(kHead, head);
        return;
    }
    // From here pipe() must be the one reader, or the two handlers would compete for the client's
    // bytes.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray line = head.left(head.indexOf("\r\n"));
    _lines.push_back(line);
    const QList<QByteArray> parts = line.split(' ');
    const bool tunnel = parts.value(0) == "CONNECT";
    QUrl target;
    if (tunnel)
        target = QUrl(QStringLiteral("tcp://") + QString::fromLatin1(parts.value(1)));
    else
        target = QUrl(QString::fromLatin1(parts.value(1)));
    // The size check also guards parts[0] and parts[2] below. An origin-form target such as "/x"
    // has no scheme and ends here too.
    if (parts.size() != 3 || !target.isValid() || target.port(80) <= 0 || (!tunnel && target.scheme() != QLatin1String("http"))) {
        client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    auto* upstream = new QTcpSocket(client);
    // A remote close is left to pipe(), which first delivers what is still unread.
    connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError && client->state() == QAbstractSocket::ConnectedState) {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
        }
    });
    QByteArray forward;
    if (tunnel) {
        connect(upstream, &QTcpSocket::connected, client,
                [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
        // Bytes the client sent right behind its CONNECT head belong to the tunnel.
        forward = head.mid(end + 4);
    } else {
        // The origin gets its own form of the request line.
        QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
        if (path.isEmpty())
            path = "/";
        if (target.hasQuery())
            path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
        forward = parts[0] + ' ' + path + ' ' + parts[2] + head.mid(line.size());
    }
    // Connected before pipe() adds its own handler: Qt calls slots in connection order, so the
    // head leaves ahead of later client bytes.
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, forward] {
        if (!forward.isEmpty())
            upstream->write(forward);
    });
    pipe(client, upstream);
    upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(target.port(80)));
}
