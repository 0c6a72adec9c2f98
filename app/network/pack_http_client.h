#pragma once
// One HTTP/1.1 exchange on behalf of a pack page, on a connection of its own that closes
// with it, so no connection, cookie or cache outlives it: TLS certificates checked against
// the system's authorities and the host name, redirects handed back as answers, and every
// header field handed over as it came (Qt Network merges repeated fields before anyone
// sees them). The body is read from the socket only as the caller takes it, in pieces, so
// a large answer is never buffered whole. It takes the proxy Qt Network takes for the URL,
// and falls back between a host's IPv6 and IPv4 addresses as Qt Network does.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "network/http_response_reader.h"

class QTcpSocket;

class PackHttpClient {
public:
    using Headers = HttpResponseReader::Headers;
    using Head = HttpResponseReader::Head; // headers as received, one entry per field

    // The exchange did not happen, broke off, was malformed or was closed.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr qint64 kChunkBytes = 64 * 1024;

    PackHttpClient();
    ~PackHttpClient();
    PackHttpClient(const PackHttpClient&) = delete;
    PackHttpClient& operator=(const PackHttpClient&) = delete;

    // Sends the request (once per client) and waits for the answer's status and headers.
    QCoro::Task<Head> send(QByteArray method, QUrl url, Headers headers, std::optional<QByteArray> body);
    // The next piece of the body, at most kChunkBytes; none once it is complete.
    QCoro::Task<std::optional<QByteArray>> nextChunk();
    // Aborts the exchange at once; a wait in progress fails. Harmless when repeated.
    void close();
    bool closed() const { return _closed; }

private:
    std::unique_ptr<QTcpSocket> _makeSocket(bool secure);
    QCoro::Task<std::vector<QHostAddress>> _lookUp(QString host);
    QCoro::Task<void> _connect(QString host, quint16 port, bool secure, std::vector<QHostAddress> families);
    QCoro::Task<void> _waitForNews();
    void _waitOver();
    bool _receive();
    void _throwIfClosed() const;
    void _throwIfBroken() const;

    std::unique_ptr<HttpResponseReader> _reader;
    std::function<void()> _wake; // ends the wait in progress, if any
    bool _closed = false;
    // Last, so that they go first: their signals reach the members above. The spare is the
    // second address family's attempt while the connection is made.
    std::unique_ptr<QTcpSocket> _socket;
    std::unique_ptr<QTcpSocket> _spare;
};
