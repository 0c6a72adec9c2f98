#include "thingsboard/gateway_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <qcoro/qcorosignal.h>

#include "core/background_work.h"
#include "core/clock.h"
#include "core/reply_size_cap.h"
#include "core/secure_endpoint.h"
#include "network/http_road.h"

namespace {
const QString kNetworkError = QStringLiteral("NETWORK_ERROR");
const QString kInvalidResponse = QStringLiteral("INVALID_GATEWAY_RESPONSE");
// The gateway's answers are small JSON objects; its own request bodies stay below 900 KiB.
constexpr qint64 kMaxGatewayAnswerBytes = 1024 * 1024;

QString charsetOf(const QByteArray& contentType)
{
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset="))
            return QString::fromLatin1(p.mid(8).trimmed()).remove(QLatin1Char('"'));
    }
    return {};
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    const QString charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

QString gatewayJsonText(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray encodeGatewayJson(const Json& body)
{
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}
} // namespace

GatewayClient::GatewayClient(GatewayConfig config)
    : _config(std::move(config))
{
    while (_config.baseUrl.endsWith(QLatin1Char('/')))
        _config.baseUrl.chop(1);
}

GatewayClient::~GatewayClient() = default;

Json GatewayClient::telemetryBody(const QString& serialNumber, const std::vector<TelemetryRecord>& records)
{
    Json points = Json::array();
    for (const TelemetryRecord& record : records)
        points.push_back(record.toGatewayPoint());
    return Json{{"serialNumber", toStd(serialNumber)}, {"points", std::move(points)}};
}

QCoro::Task<void> GatewayClient::uploadTelemetry(QString serialNumber, std::vector<TelemetryRecord> records)
{
    if (records.empty())
        co_return;
    co_await _post("/v1/telemetry", telemetryBody(serialNumber, records));
}

QCoro::Task<void> GatewayClient::connectDevice(DeviceRegistration registration, bool updateExisting)
{
    Json body = registration.toJson();
    body["updateExisting"] = updateExisting;
    co_await _post("/v1/devices/connect", std::move(body));
}

QCoro::Task<GatewayOtaStatus> GatewayClient::checkFirmwareUpdate(QString serialNumber, QString currentVersion)
{
    const QByteArray path = "/v1/devices/" + QUrl::toPercentEncoding(serialNumber) + "/ota?currentVersion="
        + QUrl::toPercentEncoding(currentVersion);
    const Json answer = co_await _get(path);
    co_return otaStatusFrom(answer);
}

GatewayOtaStatus GatewayClient::otaStatusFrom(const Json& answer)
{
    Json ota;
    auto data = answer.find("data");
    if (data != answer.end() && data->is_object()) {
        auto it = data->find("ota");
        if (it != data->end())
            ota = *it;
    }
    if (!ota.is_object() || !ota.contains("available") || !ota["available"].is_boolean())
        throw GatewayException(502, kInvalidResponse, QStringLiteral("ThingsBoard Gateway 返回了无效的 OTA 数据"));
    if (!ota["available"].get<bool>())
        return GatewayOtaStatus::notAvailable();

    auto trimmedText = [&](const char* key) -> QString {
        auto it = ota.find(key);
        if (it == ota.end() || !it->is_string())
            return {};
        return QString::fromStdString(it->get<std::string>()).trimmed();
    };
    const QString version = trimmedText("version");
    const QString ticket = trimmedText("ticket");
    auto expires = ota.find("expiresAt");
    const bool expiresValid = expires != ota.end() && expires->is_number_integer() && expires->get<qint64>() > 0
        && !(expires->is_number_unsigned() && expires->get<std::uint64_t>() > std::uint64_t(INT64_MAX));
    if (version.isEmpty() || ticket.isEmpty() || !expiresValid)
        throw GatewayException(502, kInvalidResponse, QStringLiteral("ThingsBoard Gateway 返回的新版本信息不完整"));

    GatewayOtaStatus status;
    status.available = true;
    status.version = version;
    status.ticket = ticket;
    status.expiresAt = QDateTime::fromMSecsSinceEpoch(expires->get<qint64>(), Qt::UTC);
    return status;
}

QCoro::Task<Json> GatewayClient::_get(QByteArray pathAndQuery)
{
    co_return co_await _request("GET", std::move(pathAndQuery), std::nullopt);
}

QCoro::Task<Json> GatewayClient::_post(QByteArray path, Json body)
{
    co_return co_await _request("POST", std::move(path), encodeGatewayJson(body));
}

void GatewayClient::abortRequests()
{
    _http.abortReplies();
}

QCoro::Task<Json> GatewayClient::_request(QByteArray method, QByteArray pathAndQuery, std::optional<QByteArray> body)
{
    const QUrl url = QUrl::fromEncoded(_config.baseUrl.toUtf8() + pathAndQuery, QUrl::StrictMode);
    if (!SecureEndpoint::isAllowed(url))
        throw GatewayException(0, kNetworkError, QStringLiteral("无法连接 ThingsBoard Gateway"),
                               std::make_exception_ptr(std::runtime_error("the gateway address is not an https address")));

    if (!_http)
        throw GatewayException(0, kNetworkError, QStringLiteral("无法连接 ThingsBoard Gateway"),
                               std::make_exception_ptr(std::runtime_error("the program is quitting")));

    QNetworkRequest request = SecureEndpoint::request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("CF-Access-Client-Id", _config.clientId.toUtf8());
    request.setRawHeader("CF-Access-Client-Secret", _config.clientSecret.toUtf8());
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("X-Request-Timestamp",
                             QByteArray::number(Clock::instance().nowUtc().toMSecsSinceEpoch()));
    }

    BackgroundWork::Scope inFlight;
    QNetworkReply* reply = HttpRoad::send(*_http.get(), request, method, body.value_or(QByteArray()));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    const ReplySizeCap cap(reply, kMaxGatewayAnswerBytes);
    bool timedOut = false;
    TimerHandle deadline = Clock::instance().schedule(_config.timeout, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    deadline.cancel();
    inFlight.release();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut || cap.exceeded() || !statusAttr.isValid()) {
        std::string why = HttpRoad::failureReason(*reply).toStdString();
        if (timedOut)
            why = "no answer within " + std::to_string(_config.timeout.count()) + " ms";
        else if (cap.exceeded())
            why = "an answer above " + std::to_string(kMaxGatewayAnswerBytes) + " bytes";
        throw GatewayException(0, kNetworkError, QStringLiteral("无法连接 ThingsBoard Gateway"),
                               std::make_exception_ptr(std::runtime_error(why)));
    }
    const int status = statusAttr.toInt();
    const QString text = decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
    Json answer = Json::object();
    if (!text.isEmpty()) {
        Json parsed = parseJsonOrDiscard(text);
        if (!parsed.is_discarded() && parsed.is_object())
            answer = std::move(parsed);
    }
    if (status >= 200 && status <= 299)
        co_return answer;

    Json error = Json::object();
    if (auto it = answer.find("error"); it != answer.end() && it->is_object())
        error = *it;
    QString code = QStringLiteral("HTTP_%1").arg(status);
    if (auto it = error.find("code"); it != error.end() && !it->is_null())
        code = gatewayJsonText(*it);
    QString message = QStringLiteral("ThingsBoard Gateway 请求失败 (%1)").arg(status);
    if (auto it = error.find("message"); it != error.end() && !it->is_null())
        message = gatewayJsonText(*it);
    throw GatewayException(status, code, message);
}
