#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port; another loopback address when asked)
// for client tests: it records every request and answers from a script (status, body,
// delay, or a closed connection). With a TLS configuration it speaks https. Runs on the
// test's event loop; delays are real time and short.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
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
    int delayMs = 0;
    // Close the connection without answering.
    bool closeConnection = false;
    // Never answer (the connection stays open until the server goes).
    bool hold = false;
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
    // Client connections still open.
    int openConnections() const { return int(_connections.size()); }
    // Requests that every server of the process holds without answer. Virtual time moves on
    // once all work in flight is such a request: nothing else can bring it back.
    static int heldRequests();

private:
    struct Connection {
        QByteArray buffer;
        bool answering = false;
        bool held = false;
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
};
