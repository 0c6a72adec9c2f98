/*
 * Buffers bytes per socket, takes one request at a time and answers it from the script, the
 * handler or a default answer. onReadyRead() marks the connection as answering, and answer()
 * clears that mark on a kept connection, which lets the next buffered request through. An answer
 * to be released later is parked in its Connection while the socket queues in _releasable.
 * forget(), run when a socket disconnects, is what erases a connection, so code that may close a
 * socket must not use its map entry afterwards.
 */
#include "support/loopback_http_server.h"

#include <algorithm>
#include <atomic>

#include <QHostAddress>
#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include "support/sync_await.h"

#include <sys/socket.h>

// Keys are stored in lower case, so the lookup ignores case. An absent header and an empty one
// both give an empty array.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    auto it = headers.find(name.toLower());
    return it == headers.end() ? QByteArray() : it->second;
}

QByteArray RecordedRequest::path() const
{
    const int q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

Json RecordedRequest::json() const { return Json::parse(body.toStdString(), nullptr, false); }

ScriptedAnswer ScriptedAnswer::json(int status, const Json& body)
{
    ScriptedAnswer a;
    a.status = status;
    a.body = QByteArray::fromStdString(body.dump());
    return a;
}

namespace {
// Shared by the servers of the process. Each Connection whose held flag is true accounts for one
// here, so flag and count must change together.
std::atomic<int> heldByServers{0};
}

int LoopbackHttpServer::heldRequests() { return heldByServers.load(); }

LoopbackHttpServer::LoopbackHttpServer(const QHostAddress& address, std::optional<QSslConfiguration> tls)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        _server = std::move(server);
    } else {
        _server = std::make_unique<QTcpServer>();
    }
    // A TLS connection is handed over once its handshake is done.
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::onNewConnection);
    if (!_server->listen(address, 0))
        qFatal("loopback test server cannot listen");
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    for (auto& [socket, connection] : _connections) {
        if (connection.held)
            heldByServers.fetch_sub(1);
        // abort() emits disconnected, and forget() would then erase from the map this loop walks
        // and subtract a held request twice.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QUrl LoopbackHttpServer::url() const
{
    QUrl url;
    // The scheme follows from the kind of server the constructor made, so no separate TLS flag is
    // kept.
    url.setScheme(qobject_cast<QSslServer*>(_server.get()) ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(_server->serverAddress().toString());
    url.setPort(_server->serverPort());
    return url;
}

std::vector<RecordedRequest> LoopbackHttpServer::requestsTo(const QByteArray& path) const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : _requests) {
        if (r.path() == path)
            found.push_back(r);
    }
    return found;
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        ++_accepted;
        // The entry must exist before any data is handled, since onReadyRead() ignores sockets it
        // does not find.
        _connections[socket] = Connection{};
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // A TLS connection may bring its request with the end of the handshake.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LoopbackHttpServer::forget(QTcpSocket* socket)
{
    auto it = _connections.find(socket);
    if (it == _connections.end())
        return;
    if (it->second.held)
        heldByServers.fetch_sub(1);
    _connections.erase(it);
    // Keeps the queue in step with the map; releaseHeld() relies on finding an entry for every
    // queued socket.
    _releasable.erase(std::remove(_releasable.begin(), _releasable.end(), socket), _releasable.end());
    // Deferred, because the socket is still emitting the signal that led here.
    socket->deleteLater();
}

void LoopbackHttpServer::closeIdleConnections()
{
    // A connection with half a request in its buffer, or one being answered or held, does not
    // count as idle.
    std::vector<QTcpSocket*> idle;
    for (auto& [socket, connection] : _connections)
        if (!connection.answering && connection.buffer.isEmpty())
            idle.push_back(socket);
    // Only the sending half: the connection goes once the client has closed its own.
    for (QTcpSocket* socket : idle)
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
}

// Held connections count too, so one that stays open keeps this waiting until the deadline.
bool LoopbackHttpServer::waitForClosedConnections(QDeadlineTimer deadline)
{
    return processEventsUntil([this] { return _connections.empty(); }, deadline);
}

bool LoopbackHttpServer::waitForHeld(int count, QDeadlineTimer deadline)
{
    return processEventsUntil([this, count] { return heldCount() >= count; }, deadline);
}

bool LoopbackHttpServer::releaseHeld()
{
    if (_releasable.empty())
        return false;
    QTcpSocket* socket = _releasable.front();
    _releasable.pop_front();
    Connection& connection = _connections.at(socket);
    // Cleared before answering: if the answer closes the socket, forget() must not subtract again,
    // and a stalling answer can count itself as held anew.
    connection.held = false;
    heldByServers.fetch_sub(1);
    // Moved into a local because answer() may close the socket, and forget() then destroys the
    // Connection with its pending answer.
    const ScriptedAnswer next = std::move(*connection.pending);
    connection.pending.reset();
    answer(socket, next);
    return true;
}

// Leaves the buffer untouched until a whole request is there, then removes exactly that one. With
// headerEnd at 60 and a Content-Length of 10 it needs 74 bytes; of 80 buffered, 6 stay for the
// next request. Without a Content-Length the body is empty.
std::optional<RecordedRequest> LoopbackHttpServer::takeRequest(Connection& connection)
{
    const int headerEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
    RecordedRequest request;
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.target = start.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Lines without a name before the colon are skipped, and a repeated header keeps its last
        // value.
        if (colon > 0)
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    const int length = request.header("content-length").toInt();
    if (connection.buffer.size() < headerEnd + 4 + length)
        return std::nullopt;
    request.body = connection.buffer.mid(headerEnd + 4, length);
    connection.buffer.remove(0, headerEnd + 4 + length);
    return request;
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket)
{
    auto it = _connections.find(socket);
    if (it == _connections.end())
        return;
    it->second.buffer += socket->readAll();
    // The bytes stay buffered; answer() schedules another look at them once it is done.
    if (it->second.answering)
        return;
    std::optional<RecordedRequest> request = takeRequest(it->second);
    if (!request)
        return;
    if (_dropKept && it->second.answered > 0) {
        ++_dropped;
        const linger reset{1, 0}; // the close sends a reset, not a FIN
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        // forget() runs inside abort() and erases the entry, so the iterator must not be used
        // after this.
        socket->abort();
        return;
    }
    _requests.push_back(*request);
    ScriptedAnswer next;
    if (!_script.empty()) {
        next = std::move(_script.front());
        _script.pop_front();
    } else if (_handler) {
        next = _handler(*request);
    }
    // Set before the hold check, so a held connection takes no further request.
    it->second.answering = true;
    if (next.hold || next.holdUntilReleased) {
        it->second.held = true;
        heldByServers.fetch_add(1);
        // A plain hold is counted as held but never queued, so releaseHeld() and heldCount() do
        // not see it.
        if (next.holdUntilReleased) {
            next.holdUntilReleased = false;
            it->second.pending = std::move(next);
            _releasable.push_back(socket);
        }
        return;
    }
    answer(socket, next);
}

// The first matching case wins: close, raw bytes, cut, stall, then the ordinary answer. Only the
// last lets a kept connection take another request.
void LoopbackHttpServer::answer(QTcpSocket* socket, const ScriptedAnswer& answer)
{
    if (answer.closeConnection) {
        socket->abort();
        return;
    }
    if (answer.raw) {
        socket->write(*answer.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    if (!answer.contentType.isEmpty())
        response += "Content-Type: " + answer.contentType + "\r\n";
    // The two framings exclude each other. A declaredLength of 10 with the body "{}" announces 10
    // bytes while 2 are sent.
    if (answer.chunked)
        response += "Transfer-Encoding: chunked\r\n";
    else
        response += "Content-Length: " + QByteArray::number(answer.declaredLength.value_or(answer.body.size())) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        response += name + ": " + value + "\r\n";
    response += _keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (answer.chunked) {
        constexpr qsizetype kPiece = 16 * 1024;
        // A body of 40000 bytes goes out as pieces of 16384, 16384 and 7232 bytes, with the sizes
        // written in hex as 4000, 4000 and 1c40. An empty body leaves just the closing zero chunk.
        for (qsizetype at = 0; at < answer.body.size(); at += kPiece) {
            const QByteArray piece = answer.body.mid(at, kPiece);
            response += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        response += "0\r\n\r\n";
    }
    if (answer.cutAfterBytes) {
        // A count beyond the body's size sends the whole body.
        response += answer.body.left(*answer.cutAfterBytes);
        socket->write(response);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (answer.stallAfterBytes) {
        response += answer.body.left(*answer.stallAfterBytes);
        socket->write(response);
        // Still answering, and held on purpose: nothing more goes out on this connection.
        if (auto it = _connections.find(socket); it != _connections.end() && !it->second.held) {
            it->second.held = true;
            heldByServers.fetch_add(1);
        }
        return;
    }
    if (!answer.chunked)
        response += answer.body;
    socket->write(response);
    if (!_keepAlive) {
        socket->disconnectFromHost();
        // Nor one that Qt opened ahead and has not used yet: a request on it would find a
        // connection kept from before.
        std::vector<QTcpSocket*> spare;
        for (auto& [other, connection] : _connections)
            if (other != socket && connection.answered == 0 && !connection.answering && connection.buffer.isEmpty())
                spare.push_back(other);
        // Collected first, since each abort() makes forget() erase from the map that was being
        // searched.
        for (QTcpSocket* other : spare)
            other->abort();
        return;
    }
    auto it = _connections.find(socket);
    if (it != _connections.end()) {
        it->second.answering = false;
        // This count tells a kept connection from a fresh one, both for dropping kept connections
        // and for finding spare ones.
        ++it->second.answered;
        // A further request may already wait in the buffer.
        if (!it->second.buffer.isEmpty())
            QTimer::singleShot(0, this, [this, guard = QPointer<QTcpSocket>(socket)] {
                // The socket may be deleted before the timer fires. Without this call the buffered
                // request would wait for new bytes, as its own readyRead has passed.
                if (guard)
                    onReadyRead(guard);
            });
    }
}
