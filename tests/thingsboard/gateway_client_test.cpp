#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"
#include "thingsboard/gateway_client.h"

namespace {
constexpr const char* kSecret = "proxy-secret-6f1c";

class GatewayClientTest : public ::testing::Test {
protected:
    GatewayClientTest() : client(config(server.baseUrl())) {}

    static GatewayConfig config(const QString& base)
    {
        GatewayConfig c;
        c.baseUrl = base;
        c.clientId = QStringLiteral("proxy-id");
        c.clientSecret = QString::fromLatin1(kSecret);
        return c;
    }
    GatewayException failure(QCoro::Task<void> task)
    {
        try {
            syncAwait(std::move(task));
        } catch (const GatewayException& e) {
            return e;
        }
        ADD_FAILURE() << "no GatewayException";
        return GatewayException(-1, {}, {});
    }

    LoopbackHttpServer server;
    GatewayClient client;
};

std::vector<TelemetryRecord> records(int count)
{
    std::vector<TelemetryRecord> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back("S1", 1000 + i, "dynamic", Json{{"voltageMv", 52000 + i}, {"t", 25.0}});
    return out;
}
} // namespace

TEST_F(GatewayClientTest, PostsTelemetryAndRegistrationsWithTheProxyHeaders)
{
    ScopedVirtualClock vc;
    syncAwait(client.uploadTelemetry("S1", {}));
    EXPECT_TRUE(server.requests().empty()) << "an empty list sends nothing";

    syncAwait(client.uploadTelemetry("S1", records(2)));
    syncAwait(client.connectDevice(DeviceRegistration("S1", "M", "H", "F", Json{{"cellCount", 4}}), false));
    ASSERT_EQ(server.requests().size(), 2u);

    const RecordedRequest& upload = server.requests()[0];
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.target, "/v1/telemetry");
    EXPECT_EQ(upload.header("accept"), "application/json");
    EXPECT_EQ(upload.header("content-type"), "application/json");
    EXPECT_EQ(upload.header("cf-access-client-id"), "proxy-id");
    EXPECT_EQ(upload.header("cf-access-client-secret"), kSecret);
    EXPECT_EQ(upload.header("x-request-timestamp"), QByteArray::number(vc.clock.nowUtc().toMSecsSinceEpoch()));
    EXPECT_EQ(upload.body,
              R"({"serialNumber":"S1","points":[{"timestamp":1000,"telemetry":{"voltageMv":52000,"t":25.0}},)"
              R"({"timestamp":1001,"telemetry":{"voltageMv":52001,"t":25.0}}]})");

    const RecordedRequest& connect = server.requests()[1];
    EXPECT_EQ(connect.target, "/v1/devices/connect");
    EXPECT_EQ(connect.body, R"({"serialNumber":"S1","model":"M","hardwareVersion":"H","firmwareVersion":"F",)"
                            R"("deviceInfo":{"cellCount":4},"updateExisting":false})");
}

TEST_F(GatewayClientTest, TurnsAnswersIntoResultsAndErrors)
{
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        int status; // -1: success
        QString code;
        QString message;
    };
    ScriptedAnswer noContent;
    noContent.status = 204;
    noContent.body = "";
    ScriptedAnswer html;
    html.status = 500;
    html.body = "<html>down</html>";
    html.contentType = "text/html";
    ScriptedAnswer latin1;
    latin1.status = 400;
    latin1.contentType = "application/json; charset=iso-8859-1";
    latin1.body = QByteArray("{\"error\":{\"code\":\"BAD\",\"message\":\"Ung\xfcltig\"}}");
    ScriptedAnswer redirect;
    redirect.status = 302;
    redirect.body = "";
    // A well-formed answer, padded past the size an answer may have.
    ScriptedAnswer huge = ScriptedAnswer::json(200, Json::object());
    huge.body += QByteArray(1024 * 1024, ' ');
    ScriptedAnswer hugeChunked = huge;
    hugeChunked.chunked = true;

    const std::vector<Case> cases = {
        {"204 without body", noContent, -1, {}, {}},
        {"non-object body", ScriptedAnswer::json(200, Json::array({1})), -1, {}, {}},
        {"500 html", html, 500, "HTTP_500", "ThingsBoard Gateway 请求失败 (500)"},
        {"409 numeric code", ScriptedAnswer::json(409, Json{{"error", {{"code", 17}}}}), 409, "17",
         "ThingsBoard Gateway 请求失败 (409)"},
        {"charset", latin1, 400, "BAD", QStringLiteral("Ungültig")},
        {"redirect not followed", redirect, 302, "HTTP_302", "ThingsBoard Gateway 请求失败 (302)"},
        {"answer above 1 MiB", huge, 0, "NETWORK_ERROR", "无法连接 ThingsBoard Gateway"},
        {"answer above 1 MiB without a length", hugeChunked, 0, "NETWORK_ERROR", "无法连接 ThingsBoard Gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.enqueue(c.answer);
        if (c.status < 0) {
            EXPECT_NO_THROW(syncAwait(client.connectDevice(DeviceRegistration("S", "M", "H", "F", Json::object()))));
            continue;
        }
        const GatewayException e = failure(client.uploadTelemetry("S", records(1)));
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.toString(), QStringLiteral("GatewayException(%1, %2, %3)").arg(c.status).arg(c.code, c.message));
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(kSecret));
        EXPECT_EQ(server.requests().size(), 1u);
    }

    // Qt Network sends once more on a fresh connection when a kept-alive one closes; both close.
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::closed(); });
    const GatewayException closed = failure(client.uploadTelemetry("S", records(1)));
    EXPECT_EQ(closed.status(), 0);
    EXPECT_EQ(closed.code(), "NETWORK_ERROR");
    EXPECT_EQ(closed.message(), "无法连接 ThingsBoard Gateway");
    EXPECT_TRUE(closed.cause());
}

TEST_F(GatewayClientTest, ReadsFirmwareOffersAndEncodesTheSerial)
{
    server.enqueue(ScriptedAnswer::json(
        200, Json{{"data", {{"ota", {{"available", true}, {"version", " 2.1 "}, {"ticket", "tk"}, {"expiresAt", 1767225600000}}}}}}));
    const GatewayOtaStatus offer = syncAwait(client.checkFirmwareUpdate("AB/12 3", "1.0+b"));
    EXPECT_EQ(server.requests().at(0).method, "GET");
    EXPECT_EQ(server.requests().at(0).target, "/v1/devices/AB%2F12%203/ota?currentVersion=1.0%2Bb");
    EXPECT_TRUE(server.requests().at(0).header("content-type").isEmpty());
    ASSERT_TRUE(offer.available);
    EXPECT_EQ(offer.version, "2.1");
    EXPECT_EQ(offer.ticket, "tk");
    EXPECT_EQ(offer.expiresAt->toMSecsSinceEpoch(), 1767225600000);

    struct Case {
        Json answer;
        QString message; // empty: not available
    };
    const QString invalid = QStringLiteral("ThingsBoard Gateway 返回了无效的 OTA 数据");
    const QString incomplete = QStringLiteral("ThingsBoard Gateway 返回的新版本信息不完整");
    const std::vector<Case> cases = {
        {Json{{"data", {{"ota", {{"available", false}}}}}}, {}},
        {Json{{"data", {{"ota", {{"available", "yes"}}}}}}, invalid},
        {Json{{"data", "none"}}, invalid},
        {Json{{"data", {{"ota", {{"available", true}, {"version", "2"}, {"ticket", "t"}, {"expiresAt", 0}}}}}}, incomplete},
        {Json{{"data", {{"ota", {{"available", true}, {"version", "2"}, {"ticket", "   "}, {"expiresAt", 5}}}}}}, incomplete},
        {Json{{"data", {{"ota", {{"available", true}, {"version", "2"}, {"ticket", "t"}, {"expiresAt", 5.5}}}}}}, incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        if (c.message.isEmpty()) {
            EXPECT_FALSE(GatewayClient::otaStatusFrom(c.answer).available);
            continue;
        }
        try {
            GatewayClient::otaStatusFrom(c.answer);
            ADD_FAILURE() << "accepted";
        } catch (const GatewayException& e) {
            EXPECT_EQ(e.status(), 502);
            EXPECT_EQ(e.code(), "INVALID_GATEWAY_RESPONSE");
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(GatewayClient, RefusesPlainHttpBeyondLoopback)
{
    LoopbackHttpServer server;
    GatewayConfig config;
    config.clientSecret = QString::fromLatin1(kSecret);
    for (const char* base : {"http://gateway.example.com", "ftp://127.0.0.1", "not a url"}) {
        config.baseUrl = QString::fromLatin1(base);
        GatewayClient client(config);
        try {
            syncAwait(client.uploadTelemetry("S", records(1)));
            ADD_FAILURE() << base;
        } catch (const GatewayException& e) {
            EXPECT_EQ(e.status(), 0);
            EXPECT_EQ(e.code(), "NETWORK_ERROR");
        }
    }
    config.baseUrl = QStringLiteral("http://localhost:%1").arg(server.url().port());
    GatewayClient local(config);
    EXPECT_NO_THROW(syncAwait(local.uploadTelemetry("S", records(1))));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(GatewayClient, GivesUpWhenNoAnswerArrivesInTime)
{
    LoopbackHttpServer server;
    server.enqueue(ScriptedAnswer::never());
    GatewayConfig config;
    config.baseUrl = server.baseUrl();
    config.timeout = Millis(200); // real time: the server holds the connection open
    GatewayClient client(config);
    try {
        syncAwait(client.uploadTelemetry("S", records(1)));
        ADD_FAILURE() << "no time-out";
    } catch (const GatewayException& e) {
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.code(), "NETWORK_ERROR");
        EXPECT_TRUE(e.cause());
    }
}
