#include "model/cloud_config/cloud_config_service.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include "appwrite/appwrite_exception.h"
#include "appwrite/server_service.h"
#include "core/async_one_shot.h"
#include "core/background_work.h"
#include "core/deployment_settings.h"
#include "core/secure_endpoint.h"
#include "network/http_road.h"
#include "model/bms_model/bms_config_context.h"
#include "model/cloud_config/cloud_config_exception.h"

namespace {
using Cce = CloudConfigException;

[[noreturn]] void failConfigService(const char* code) { throw Cce(QString::fromLatin1(code)); }

bool isPost(const QByteArray& method) { return method == "POST"; }

// A failure before a status arrived: an upload may have reached the service.
[[noreturn]] void lostExchange(const QByteArray& method) { failConfigService(isPost(method) ? "upload_unconfirmed" : "network"); }

enum class ConfigReplyEvent { data, finished, timedOut };

QCoro::Task<ConfigReplyEvent> nextConfigEvent(QNetworkReply* reply, Millis limit)
{
    if (reply->bytesAvailable() > 0)
        co_return ConfigReplyEvent::data;
    if (reply->isFinished())
        co_return ConfigReplyEvent::finished;
    AsyncOneShot<ConfigReplyEvent> shot;
    QObject context;
    QObject::connect(reply, &QNetworkReply::finished, &context, [shot]() mutable { shot.resolve(ConfigReplyEvent::finished); });
    QObject::connect(reply, &QIODevice::readyRead, &context, [shot]() mutable { shot.resolve(ConfigReplyEvent::data); });
    BackgroundWork::Scope inFlight;
    const std::optional<ConfigReplyEvent> event = co_await shot.wait(limit);
    inFlight.release();
    if (!event)
        co_return ConfigReplyEvent::timedOut;
    co_return *event;
}

Json parseObject(const QByteArray& body)
{
    Json parsed = parseJsonOrDiscard(std::string_view(body.constData(), std::size_t(body.size())));
    if (parsed.is_discarded() || !parsed.is_object())
        throw CloudConfigFormatError("the cloud configuration service's reply is not a JSON object");
    return parsed;
}

std::optional<QString> cursorOf(const Json& reply)
{
    const auto it = reply.find("cursor");
    if (it == reply.end())
        throw CloudConfigFormatError("the cloud configuration service's reply has no \"cursor\"");
    if (it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw CloudConfigFormatError("the cloud configuration service's \"cursor\" is not a string");
    return QString::fromStdString(it->get<std::string>());
}

const Json& arrayOf(const Json& reply, const char* key)
{
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_array())
        throw CloudConfigFormatError(std::string("the cloud configuration service's \"") + key + "\" is not a list");
    return *it;
}

QByteArray entryPath(const CloudConfigEntry& entry)
{
    return "/v1/configs/" + QUrl::toPercentEncoding(entry.model) + "/" + QUrl::toPercentEncoding(entry.id);
}
} // namespace

CloudConfigService::CloudConfigService()
    : CloudConfigService(Dependencies{
          .baseUrl = DeploymentSettings::instance().text(DeploymentSettings::kCloudConfigUrl),
          .jwt = [] { return ServerService::instance().createCloudConfigJwt(); },
      })
{
}

CloudConfigService::CloudConfigService(Dependencies dependencies)
    : _jwt(std::move(dependencies.jwt)), _http(dependencies.http), _requestLimit(dependencies.requestLimit)
{
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    _baseUrl = dependencies.baseUrl.trimmed().remove(trailingSlashes);
    const QUrl url(_baseUrl, QUrl::StrictMode);
    _configured = url.isValid() && SecureEndpoint::isAllowed(url) && url.userInfo().isEmpty() && !url.hasQuery() &&
        !url.hasFragment();
    if (!_http) {
        _ownHttp = std::make_unique<NetworkAccess>();
        _http = _ownHttp->get();
    }
}

CloudConfigService::~CloudConfigService() = default;

void CloudConfigService::dispose()
{
    // The client itself goes with the service: a request still on its way ends with it
    // instead of on a deleted reply.
    _configured = false;
}

QString CloudConfigService::sanitizedCode(const QString& code)
{
    QString kept;
    for (const QChar c : code) {
        if (kept.size() >= kMaxCodeLength)
            break;
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            kept += c;
    }
    return kept.trimmed();
}

QString CloudConfigService::codeForStatus(int status)
{
    switch (status) {
    case 401: return QStringLiteral("unauthorized");
    case 403: return QStringLiteral("forbidden");
    case 404: return QStringLiteral("not_found");
    case 409: return QStringLiteral("conflict");
    case 413: return QStringLiteral("xml_too_large");
    case 422: return QStringLiteral("invalid_config");
    default: return QStringLiteral("service_unavailable");
    }
}

QCoro::Task<CloudConfigService::Response> CloudConfigService::request(QByteArray method, QString path, Verify verify,
                                                                     std::vector<std::pair<QString, QString>> query,
                                                                     std::optional<Json> body)
{
    if (!_configured || !_http)
        failConfigService("not_configured");
    QString jwt;
    try {
        jwt = co_await _jwt();
    } catch (const Cce&) {
        throw;
    } catch (const AppwriteException& e) {
        failConfigService(e.status() == 401 ? "unauthorized" : "network");
    } catch (...) {
        failConfigService("network");
    }
    QByteArray target = _baseUrl.toUtf8() + path.toUtf8();
    for (std::size_t i = 0; i < query.size(); ++i)
        target += (i == 0 ? "?" : "&") + QUrl::toPercentEncoding(query[i].first) + "=" +
            QUrl::toPercentEncoding(query[i].second);
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    if (!url.isValid() || !SecureEndpoint::isAllowed(url))
        failConfigService("not_configured");
    try {
        co_return co_await exchange(method, url, jwt, std::move(verify), std::move(body));
    } catch (const Cce&) {
        throw;
    } catch (...) {
        lostExchange(method);
    }
}

QCoro::Task<CloudConfigService::Response> CloudConfigService::exchange(QByteArray method, QUrl url, QString jwt,
                                                                      Verify verify, std::optional<Json> body)
{
    const qint64 deadline = Clock::instance().steadyMs() + _requestLimit.count();
    if (verify)
        verify();
    // The quit ended the manager while the token was fetched.
    if (!_http)
        failConfigService("network");
    QNetworkRequest request = SecureEndpoint::request(url);
    request.setRawHeader("Authorization", "Bearer " + jwt.toUtf8());
    request.setRawHeader("Accept", "application/json, application/xml");
    QByteArray payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        payload = QByteArray::fromStdString(body->dump());
    }
    QPointer<QNetworkReply> guard(HttpRoad::send(*_http, request, method, payload));
    std::unique_ptr<QPointer<QNetworkReply>, void (*)(QPointer<QNetworkReply>*)> owner(&guard, [](QPointer<QNetworkReply>* r) {
        if (*r) {
            (*r)->abort();
            (*r)->deleteLater();
        }
    });
    QNetworkReply* const reply = guard.data();
    QByteArray buffer;
    for (;;) {
        buffer += reply->read(64 * 1024);
        if (buffer.size() > kMaxResponseBytes)
            failConfigService("response_too_large");
        if (reply->bytesAvailable() > 0)
            continue;
        if (reply->isFinished())
            break;
        const qint64 left = deadline - Clock::instance().steadyMs();
        if (left <= 0)
            lostExchange(method);
        const ConfigReplyEvent event = co_await nextConfigEvent(reply, Millis(left));
        if (event == ConfigReplyEvent::timedOut || !guard)
            lostExchange(method);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        lostExchange(method);
    Response response{status.toInt(), std::move(buffer), reply->rawHeader("x-config-sha256")};
    if (response.status < 300) {
        if (reply->error() != QNetworkReply::NoError)
            lostExchange(method);  // the body broke off
        co_return response;
    }
    const Json error = parseJsonOrDiscard(std::string_view(response.body.constData(), std::size_t(response.body.size())));
    if (error.is_object() && error.contains("code") && error["code"].is_string()) {
        const QString code = sanitizedCode(QString::fromStdString(error["code"].get<std::string>()));
        if (!code.isEmpty())
            throw Cce(code);
    }
    throw Cce(codeForStatus(response.status));
}

QCoro::Task<CloudConfigPage> CloudConfigService::list(Verify verify, std::optional<QString> cursor, bool includeDeleted,
                                                      std::optional<QString> model)
{
    std::vector<std::pair<QString, QString>> query;
    if (model)
        query.emplace_back(QStringLiteral("model"), *model);
    if (cursor)
        query.emplace_back(QStringLiteral("cursor"), *cursor);
    if (includeDeleted)
        query.emplace_back(QStringLiteral("includeDeleted"), QStringLiteral("true"));
    const Response response = co_await request("GET", QStringLiteral("/v1/configs"), std::move(verify),
                                               std::move(query), std::nullopt);
    const Json reply = parseObject(response.body);
    CloudConfigPage page;
    for (const Json& item : arrayOf(reply, "items"))
        page.items.push_back(CloudConfigEntry::fromJson(item));
    page.cursor = cursorOf(reply);
    co_return page;
}

QCoro::Task<CloudConfigModelsPage> CloudConfigService::models(Verify verify, std::optional<QString> cursor)
{
    std::vector<std::pair<QString, QString>> query;
    if (cursor)
        query.emplace_back(QStringLiteral("cursor"), *cursor);
    const Response response = co_await request("GET", QStringLiteral("/v1/models"), std::move(verify),
                                               std::move(query), std::nullopt);
    const Json reply = parseObject(response.body);
    CloudConfigModelsPage page;
    for (const Json& model : arrayOf(reply, "models")) {
        if (!model.is_string())
            throw CloudConfigFormatError("the cloud configuration service's model is not a string");
        page.models << QString::fromStdString(model.get<std::string>());
    }
    page.cursor = cursorOf(reply);
    co_return page;
}

QCoro::Task<CloudConfigEntry> CloudConfigService::upload(BmsConfigContext context, QByteArray xml, QString remark,
                                                         Verify verify)
{
    Json body = context.toJson();
    body["xml"] = QString::fromUtf8(xml).toStdString();
    body["remark"] = remark.toStdString();
    const Response response = co_await request("POST", QStringLiteral("/v1/configs"), std::move(verify), {},
                                               std::move(body));
    co_return CloudConfigEntry::fromJson(parseObject(response.body));
}

QCoro::Task<void> CloudConfigService::markDeleted(CloudConfigEntry entry, Verify verify)
{
    co_await request("DELETE", QString::fromLatin1(entryPath(entry)), std::move(verify), {}, std::nullopt);
}

QCoro::Task<QByteArray> CloudConfigService::download(CloudConfigEntry entry, Verify verify)
{
    const Response response = co_await request("GET", QString::fromLatin1(entryPath(entry) + "/xml"),
                                               std::move(verify), {}, std::nullopt);
    const QByteArray& xml = response.body;
    const QByteArray digest = QCryptographicHash::hash(xml, QCryptographicHash::Sha256).toHex();
    if (xml.size() > kMaxXmlBytes || xml.size() != entry.sizeBytes || QString::fromLatin1(digest) != entry.sha256 ||
        digest != response.sha256Header)
        failConfigService("hash_mismatch");
    co_return QByteArray(xml);
}
