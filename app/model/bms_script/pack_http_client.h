#pragma once
// One HTTP exchange on behalf of a pack page, over Qt Network with the application's rules:
// TLS certificates checked, redirects handed back as answers. Each client has a manager of
// its own, so no connection, cookie or cache outlives it. The body is read in pieces while
// it arrives; the reply holds at most one piece, so a large answer is never buffered whole.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QUrl>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

class PackHttpClient {
public:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

    // The exchange did not happen, broke off or was closed.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Head {
        int status = 0;
        Headers headers; // as received, one entry per field name
        std::optional<qint64> contentLength;
    };

    static constexpr qint64 kChunkBytes = 64 * 1024;

    PackHttpClient();
    ~PackHttpClient();
    PackHttpClient(const PackHttpClient&) = delete;
    PackHttpClient& operator=(const PackHttpClient&) = delete;

    // Sends the request (once per client) and waits for the answer's status and headers.
    QCoro::Task<Head> send(QByteArray method, QUrl url, Headers headers, std::optional<QByteArray> body);
    // The next piece of the body; none once it is complete.
    QCoro::Task<std::optional<QByteArray>> nextChunk();
    // Aborts the exchange at once; a wait in progress fails. Harmless when repeated.
    void close();
    bool closed() const { return _closed; }

private:
    QCoro::Task<void> _waitForNews(bool headOnly);
    void _throwIfBroken() const;

    std::unique_ptr<QNetworkAccessManager> _http;
    QNetworkReply* _reply = nullptr;
    std::function<void()> _wake; // ends the wait in progress, if any
    bool _closed = false;
};
