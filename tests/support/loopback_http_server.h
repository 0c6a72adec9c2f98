#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port; another loopback address when asked)
// for client tests: it records every request and answers from a script (status, body, a
// closed connection, or an answer held until the test releases it). With a TLS configuration
// it speaks https. Runs on the test's event loop.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include "core/json.h"

class QTcpSocket;

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query exactly as sent
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    QByteArray path() const; // target without the query
    Json json() const;       // the body parsed as JSON (discarded when it is not)
};

struct ScriptedAnswer {
    int status = 200;
    QByteArray body = "{}";
    QByteArray contentType = "application/json";
    // Close the connection without answering.
    bool closeConnection = false;
    // Never answer (the connection stays open until the server goes).
    bool hold = false;
    // Answer only when the test calls LoopbackHttpServer::releaseHeld(): the test takes its
    // step while the request is provably outstanding, whichever a loaded machine would run first.
    bool holdUntilReleased = false;
    // Further response headers, in order.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // Send the head (with the full Content-Length) and only this many body bytes, then
    // drop the connection: a download cut in the middle.
    std::optional<int> cutAfterBytes;
    // The same, but the connection stays open and silent (held, like hold): a download that
    // stops receiving data.
    std::optional<int> stallAfterBytes;
    // Declare this Content-Length instead of the body's size (a HEAD answer, a lying peer).
    std::optional<qint64> declaredLength;
    // Send the body in chunked transfer coding, without a Content-Length.
    bool chunked = false;
    // Send these bytes as the whole answer, framed as they say, then close the connection.
    std::optional<QByteArray> raw;

    static ScriptedAnswer json(int status, const Json& body);
    static ScriptedAnswer closed() { ScriptedAnswer a; a.closeConnection = true; return a; }
    static ScriptedAnswer never() { ScriptedAnswer a; a.hold = true; return a; }
    static ScriptedAnswer verbatim(QByteArray bytes) { ScriptedAnswer a; a.raw = std::move(bytes); return a; }
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

    explicit LoopbackHttpServer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                                std::optional<QSslConfiguration> tls = std::nullopt);
    ~LoopbackHttpServer() override;

    // http://127.0.0.1:<port> (https with TLS)
    QUrl url() const;
    QString baseUrl() const { return url().toString(); }

    // Answers given in order to the next requests; after them the handler (or 200 "{}").
    void enqueue(ScriptedAnswer answer) { _script.push_back(std::move(answer)); }
    void setHandler(Handler handler) { _handler = std::move(handler); }

    const std::vector<RecordedRequest>& requests() const { return _requests; }
    std::vector<RecordedRequest> requestsTo(const QByteArray& path) const;
    void clearRequests() { _requests.clear(); }
    // Client connections still open, and all that were ever accepted.
    int openConnections() const { return int(_connections.size()); }
    int acceptedConnections() const { return _accepted; }
    // Closes every connection that waits for its next request (a FIN, as a peer's idle
    // timeout sends); waitForClosedConnections() then waits until the clients have closed
    // their side, after which their next request opens a new connection.
    void closeIdleConnections();
    bool waitForClosedConnections(QDeadlineTimer deadline = QDeadlineTimer(30000));
    // A connection that died while idle without a word (a NAT or firewall forgot it): every
    // request that arrives on a connection that already carried an answer is answered with
    // a TCP reset and counted here, never recorded nor answered from the script.
    void setDropKeptConnections(bool drop) { _dropKept = drop; }
    // Off: every answer says "Connection: close" and its connection closes after it, with
    // any that Qt opened ahead and has not used, so that each request goes on a connection
    // opened for it.
    void setKeepAlive(bool keep) { _keepAlive = keep; }
    int droppedRequests() const { return _dropped; }
    // Requests that every server of the process holds without answer. Virtual time moves on
    // once all work in flight is such a request: nothing else can bring it back.
    static int heldRequests();

    // Requests of this server whose answers wait for releaseHeld(), oldest first (a request
    // whose client gave up is no longer counted).
    int heldCount() const { return int(_releasable.size()); }
    // Runs the event loop until that many requests are held for release; false at the deadline.
    bool waitForHeld(int count = 1, QDeadlineTimer deadline = QDeadlineTimer(30000));
    // Sends the oldest held request its answer; false when none is held.
    bool releaseHeld();

private:
    struct Connection {
        QByteArray buffer;
        bool answering = false;
        bool held = false;
        int answered = 0;
        // The answer that waits for releaseHeld().
        std::optional<ScriptedAnswer> pending;
    };
    void forget(QTcpSocket* socket);
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    std::optional<RecordedRequest> takeRequest(Connection& connection);
    void answer(QTcpSocket* socket, const ScriptedAnswer& answer);

    std::unique_ptr<QTcpServer> _server;
    std::map<QTcpSocket*, Connection> _connections;
    std::deque<ScriptedAnswer> _script;
    Handler _handler;
    std::vector<RecordedRequest> _requests;
    std::deque<QTcpSocket*> _releasable; // connections whose answer waits, oldest first
    int _accepted = 0;
    bool _dropKept = false;
    bool _keepAlive = true;
    int _dropped = 0;
};
