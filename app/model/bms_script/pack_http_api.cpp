#include "model/bms_script/pack_http_api.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QScopeGuard>

#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_request_context.h"

namespace {
[[noreturn]] void invalid(const char* message)
{
    throw PackHostException(QStringLiteral("INVALID_ARGUMENT"), QString::fromLatin1(message));
}

[[noreturn]] void tooLarge()
{
    throw PackHostException(QStringLiteral("RESPONSE_TOO_LARGE"), QStringLiteral("Response exceeds 1 MiB."));
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isAllowedHeader(const std::string& name, const Json& value)
{
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar) || !value.is_string())
        return false;
    const QString text = QString::fromStdString(value.get<std::string>());
    if (text.size() > PackHttpApi::kMaxHeaderValueLength)
        return false;
    // No control character goes onto the wire (a NUL or an escape cuts or confuses the field
    // at many servers and proxies); the tab is an ordinary part of a field's value.
    const auto control = [](QChar c) {
        return (c.unicode() < 0x20 && c != QLatin1Char('\t')) || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
    };
    if (std::any_of(text.begin(), text.end(), control))
        return false;
    static const QByteArrayList framing{"host", "content-length", "connection", "transfer-encoding", "upgrade"};
    return !framing.contains(QByteArray::fromStdString(name).toLower());
}

// Text types and the XML types carry their character set; the body always goes as UTF-8.
QByteArray withCharset(const QByteArray& contentType)
{
    const QByteArrayList parts = contentType.split(';');
    const QByteArray type = parts.value(0).trimmed().toLower();
    const bool textual = type.startsWith("text/") || type == "application/xml"
        || type == "application/xml-external-parsed-entity" || type == "application/xml-dtd" || type.endsWith("+xml");
    if (!textual)
        return contentType;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts[i].trimmed().toLower().startsWith("charset="))
            return contentType;
    }
    return contentType + "; charset=utf-8";
}

// One entry per field name, in lower case; the values of a field that came several times
// joined with "," in the order they came. A head of 64 KiB may hold thousands of short
// fields: each name is found through an index, not by the ordered object's linear search.
Json answerHeaders(const PackHttpClient::Headers& headers)
{
    Json object = Json::object();
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(object.get_ref<Json::object_t&>());
    std::unordered_map<std::string, std::size_t> slots;
    for (const auto& [rawName, rawValue] : headers) {
        std::string name = rawName.toLower().toStdString();
        QByteArray value = rawValue;
        while (!value.isEmpty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.chop(1);
        const auto [slot, fresh] = slots.try_emplace(name, members.size());
        if (fresh)
            members.emplace_back(std::move(name), value.toStdString());
        else
            members[slot->second].second.get_ref<std::string&>() += "," + value.toStdString();
    }
    return object;
}

// Sending, waiting for the answer and reading the body. Owns all it uses: when the
// context is cancelled its waiter leaves at once, and this ends on the closed client.
QCoro::Task<Json> exchange(std::shared_ptr<PackHttpClient> client, PackHttpApi::Request request,
                           PackRequestContext context)
{
    const PackHttpClient::Head head =
        co_await client->send(request.method, request.url, request.headers, request.body);
    if (request.method != "HEAD" && head.contentLength && *head.contentLength > PackHttpApi::kMaxResponseBytes)
        tooLarge();
    QByteArray body;
    for (;;) {
        const std::optional<QByteArray> chunk = co_await client->nextChunk();
        if (!chunk)
            break;
        context.checkActive();
        if (body.size() + chunk->size() > PackHttpApi::kMaxResponseBytes)
            tooLarge();
        body += *chunk;
    }
    context.checkActive();
    Json answer = Json::object();
    answer["status"] = head.status;
    answer["ok"] = head.status >= 200 && head.status <= 299;
    answer["headers"] = answerHeaders(head.headers);
    answer["body"] = QString::fromUtf8(body).toStdString();
    answer["url"] = request.url.toString(QUrl::FullyEncoded).toStdString();
    co_return answer;
}
} // namespace

PackHttpApi::Request PackHttpApi::validated(const Json& params)
{
    Request request;
    request.timeout = packTimeout(params);

    const auto member = [&params](const char* name) -> Json {
        const auto it = params.find(name);
        return it == params.end() ? Json() : *it;
    };

    const Json url = member("url");
    if (url.is_string()) {
        const QString text = QString::fromStdString(url.get<std::string>());
        if (text.size() <= kMaxUrlLength)
            request.url = QUrl(text, QUrl::StrictMode);
    }
    // Packs may talk to any host of the user's, over plain HTTP too (lab devices on the
    // local network); TLS, when used, is verified as everywhere else.
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.host().isEmpty() || !request.url.userInfo().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        invalid("url must be an HTTP(S) URL without credentials.");

    const Json method = member("method");
    static const QByteArrayList methods{"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    request.method = method.is_null() ? QByteArray("GET")
                                      : method.is_string() ? QByteArray::fromStdString(method.get<std::string>())
                                                           : QByteArray();
    if (!methods.contains(request.method))
        invalid("Unsupported HTTP method.");

    const Json headers = member("headers");
    if (!headers.is_null() && (!headers.is_object() || headers.size() > std::size_t(kMaxHeaders)))
        invalid("headers must be an object with at most 32 entries.");
    if (headers.is_object()) {
        for (const auto& [name, value] : headers.items()) {
            if (!isAllowedHeader(name, value))
                invalid("Invalid HTTP header.");
            request.headers.emplace_back(QByteArray::fromStdString(name),
                                         QString::fromStdString(value.get<std::string>()).toUtf8());
        }
    }

    const Json body = member("body");
    if (!body.is_null() && !(body.is_string() && body.get_ref<const std::string&>().size() <= std::size_t(kMaxBodyBytes)))
        invalid("body must be a string of at most 256 KiB.");
    if (body.is_string()) {
        if (request.method == "GET" || request.method == "HEAD")
            invalid("GET and HEAD do not accept a body.");
        request.body = QByteArray::fromStdString(body.get<std::string>());
        auto type = std::find_if(request.headers.begin(), request.headers.end(), [](const auto& header) {
            return header.first.compare("content-type", Qt::CaseInsensitive) == 0;
        });
        if (type == request.headers.end())
            request.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        else
            type->second = withCharset(type->second);
    }
    return request;
}

QCoro::Task<Json> PackHttpApi::request(Json params, PackRequestContext context)
{
    context.checkActive();
    Request request = validated(params);

    auto client = std::make_shared<PackHttpClient>();
    std::weak_ptr<PackHttpClient> weak = client;
    const auto closeClient = [weak] {
        if (auto c = weak.lock())
            c->close();
    };
    auto unregister = context.onCancel(closeClient);
    auto timedOut = std::make_shared<bool>(false);
    TimerHandle timer = Clock::instance().schedule(request.timeout, [timedOut, closeClient] {
        *timedOut = true;
        closeClient();
    });
    const auto cleanUp = qScopeGuard([&] {
        timer.cancel();
        unregister();
        client->close();
    });

    try {
        auto work = exchange(client, request, context);
        Json answer = co_await context.wait(std::move(work));
        co_return answer;
    } catch (const PackHostException&) {
        throw;
    } catch (...) {
        if (*timedOut)
            throw PackHostException(QStringLiteral("TIMEOUT"), QStringLiteral("HTTP request timed out."));
    }
    context.checkActive();
    throw PackHostException(QStringLiteral("NETWORK_ERROR"), QStringLiteral("HTTP request failed."));
}
