#pragma once
// The HTTP client the crash-report client sends through: one POST per envelope.
#include <map>
#include <stdexcept>

#include <QByteArray>
#include <QUrl>
#include <qcoro/qcorotask.h>

struct DiagnosticsHttpRequest {
    QUrl url;
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;
};

// A send that did not happen or got no answer.
class DiagnosticsHttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DiagnosticsHttpClient {
public:
    virtual ~DiagnosticsHttpClient() = default;
    // POSTs the request; returns the HTTP status. Throws DiagnosticsHttpError.
    virtual QCoro::Task<int> send(DiagnosticsHttpRequest request) = 0;
    virtual void close() = 0;
};
