#pragma once
// The one road from a pack page to the network: a single HTTP(S) request with a fixed set
// of methods, no credentials in the URL, no framing or connection headers, a request body
// of at most 256 KiB, an answer of at most 1 MiB, redirects handed back rather than
// followed, and a time-out of at most 30 seconds. Every request gets a client of its own.
#include <optional>

#include <QByteArray>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json.h"
#include "network/pack_http_client.h"

class PackRequestContext;

class PackHttpApi {
public:
    static constexpr int kMaxUrlLength = 8192;
    static constexpr int kMaxHeaders = 32;
    static constexpr int kMaxHeaderValueLength = 8192;
    static constexpr qint64 kMaxBodyBytes = 262144;
    static constexpr qint64 kMaxResponseBytes = 1048576;

    // A request that passed every check, as it goes on the wire.
    struct Request {
        QUrl url;
        QByteArray method;
        PackHttpClient::Headers headers;
        std::optional<QByteArray> body;
        Millis timeout{0};
    };

    // The answer {"status", "ok", "headers", "body", "url"}; fails with PackHostException.
    QCoro::Task<Json> request(Json params, PackRequestContext context);

    // The parameters checked in the order the page learns of its mistakes; throws
    // PackHostException "INVALID_ARGUMENT".
    static Request validated(const Json& params);
};
