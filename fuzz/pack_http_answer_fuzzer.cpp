// The answers a pack page's HTTP request gets, as the host reads them from a loopback server:
// any status, extra header fields, a body up to beyond the 1 MiB limit, sent whole, chunked,
// cut off or with a Content-Length shorter than the body. Beyond "no crash": every failure
// is a PackHostException of the network ("NETWORK_ERROR", "TIMEOUT") or of the size limit
// ("RESPONSE_TOO_LARGE"); a body beyond the limit is never handed to the page; a field
// value with a control character fails the request; an answer given has the server's
// status, "ok" for 2xx, the requested URL, every header field the server sent under its
// lower-case name with the values of repeated fields joined by ",", and, when the server
// kept to its framing, the body it sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "fuzz_support.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"

namespace {
LoopbackHttpServer& server()
{
    static LoopbackHttpServer* const instance = new LoopbackHttpServer();
    return *instance;
}

QByteArray tokenOf(std::string text)
{
    QByteArray token;
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            token += c;
    }
    return token;
}

QByteArray fieldValueOf(std::string text)
{
    QByteArray value;
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            value += c;
    }
    return value.trimmed();
}

// Fields that change how the body is framed: with them the body may differ.
bool reframes(const QByteArray& name)
{
    static const QByteArrayList names{"content-length", "transfer-encoding"};
    return names.contains(name.toLower());
}

// Fields the server sends of its own beside the scripted ones.
bool serversOwn(const QByteArray& name)
{
    static const QByteArrayList names{"content-length", "transfer-encoding", "connection", "content-type"};
    return names.contains(name.toLower());
}

bool holdsControl(const QByteArray& value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static const int kStatuses[] = {200, 201, 206, 301, 302, 400, 401, 404, 413, 500, 503};
    static const char* const kMethods[] = {"GET", "POST", "HEAD"};
    static const char* const kTypes[] = {"application/json", "text/plain; charset=iso-8859-1", "application/octet-stream", ""};
    FuzzedDataProvider input(data, size);
    ScriptedAnswer answer;
    answer.status = input.ConsumeBool() ? input.PickValueInArray(kStatuses) : input.ConsumeIntegralInRange(200, 599);
    const std::string method = input.PickValueInArray(kMethods);
    answer.contentType = input.PickValueInArray(kTypes);
    answer.chunked = input.ConsumeBool();
    const int framing = input.ConsumeIntegralInRange(0, 3); // 0, 1: as sent; 2: cut off; 3: a shorter length
    const int cutAt = input.ConsumeIntegralInRange(0, 4096);
    bool honest = framing < 2;
    bool refused = false;
    std::map<std::string, std::string> joined; // the scripted fields as the page gets them
    for (int fields = input.ConsumeIntegralInRange(0, 4); fields > 0; --fields) {
        const QByteArray name = tokenOf(input.ConsumeRandomLengthString(24));
        const QByteArray value = fieldValueOf(input.ConsumeRandomLengthString(128));
        if (name.isEmpty())
            continue;
        honest = honest && !reframes(name);
        refused = refused || holdsControl(value);
        answer.headers.emplace_back(name, value);
        const auto [slot, fresh] = joined.try_emplace(name.toLower().toStdString(), value.toStdString());
        if (!fresh)
            slot->second += "," + value.toStdString();
    }
    honest = honest && !refused;
    answer.body = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    // Neither these statuses nor a HEAD answer carry a body: on the kept-alive connection
    // it would be read as the next answer.
    if (answer.status == 204 || answer.status == 304 || method == "HEAD")
        answer.body.clear();
    if (framing == 2 && cutAt < answer.body.size())
        answer.cutAfterBytes = cutAt;
    else if (framing == 3 && !answer.chunked && cutAt < answer.body.size())
        answer.declaredLength = cutAt;
    else
        honest = honest && framing < 2;
    server().enqueue(answer);

    const std::string url = server().baseUrl().toStdString() + "/pack/data?x=1";
    Json params{{"url", url}, {"method", method}, {"timeoutMs", 5000}};
    if (method == "POST")
        params["body"] = "{}";
    PackHttpApi api;
    try {
        const Json got = syncAwait(api.request(params, PackRequestContext(QStringLiteral("session-1"))));
        fuzz::require(got["status"] == answer.status && got["ok"] == (answer.status >= 200 && answer.status <= 299),
                      "the server's status");
        fuzz::require(got["url"] == url, "the requested URL");
        const Json& headers = got["headers"];
        for (const auto& [name, value] : headers.items())
            fuzz::require(QByteArray::fromStdString(name) == QByteArray::fromStdString(name).toLower() && value.is_string(),
                          "header names in lower case, values as text");
        fuzz::require(!refused, "a field value with a control character is refused");
        for (const auto& [name, value] : answer.headers)
            fuzz::require(headers.contains(name.toLower().toStdString()), "every header field the server sent");
        for (const auto& [name, value] : joined) {
            if (!serversOwn(QByteArray::fromStdString(name)))
                fuzz::require(headers[name] == value, "repeated fields joined by \",\"");
        }
        if (honest) {
            fuzz::require(answer.body.size() <= PackHttpApi::kMaxResponseBytes, "no body beyond the limit");
            fuzz::require(got["body"] == QString::fromUtf8(answer.body).toStdString(), "the body the server sent");
        }
    } catch (const PackHostException& e) {
        const QString code = e.code();
        if (refused)
            fuzz::require(code == QLatin1String("NETWORK_ERROR") || code == QLatin1String("TIMEOUT"),
                          "a field value with a control character fails the exchange");
        fuzz::require(code == QLatin1String("NETWORK_ERROR") || code == QLatin1String("TIMEOUT")
                          || code == QLatin1String("RESPONSE_TOO_LARGE"),
                      "a failure of the network or of the size limit");
        if (code == QLatin1String("RESPONSE_TOO_LARGE"))
            fuzz::require(answer.body.size() > PackHttpApi::kMaxResponseBytes || answer.declaredLength || !honest,
                          "only a body beyond the limit is too large");
        if (honest && answer.body.size() > PackHttpApi::kMaxResponseBytes)
            fuzz::require(code == QLatin1String("RESPONSE_TOO_LARGE"), "a body beyond the limit is too large");
    }
    return 0;
}
