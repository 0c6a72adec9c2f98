// The program's calls and a pack's requests take the system's proxies as Qt Network reads
// them (http_proxy, https_proxy, no_proxy, read at each request): https through a CONNECT
// tunnel, plain http in absolute form, and nothing through the proxy for a host no_proxy
// names. The host name stands for the loopback servers in a private /etc/hosts; the
// variables are set for this test only.
#include <gtest/gtest.h>

#include <optional>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_http_proxy.h"
#include "support/loopback_http_server.h"
#include "support/named_hosts.h"
#include "support/sync_await.h"
#include "support/test_tls.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"

namespace {
constexpr const char* kHost = "elsewhere.test"; // the name the test certificate holds

// Sets the proxy variables for its lifetime and puts the previous values back.
class ScopedProxyVariables {
public:
    ScopedProxyVariables()
    {
        for (const char* name : kNames)
            _saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    ~ScopedProxyVariables()
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (_saved[i])
                qputenv(kNames[i], *_saved[i]);
            else
                qunsetenv(kNames[i]);
        }
    }
    void set(const QByteArray& proxy, const QByteArray& noProxy)
    {
        for (const char* name : {"http_proxy", "https_proxy"})
            qputenv(name, proxy);
        qputenv("no_proxy", noProxy);
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"};
    std::vector<std::optional<QByteArray>> _saved;
};

QString named(QUrl url, const QString& path = {})
{
    url.setHost(QLatin1String(kHost));
    return url.toString() + path;
}

std::string gatewayOutcome(QCoro::Task<GatewayOtaStatus> task)
{
    try {
        return syncAwait(std::move(task)).available ? "offer" : "no offer";
    } catch (const GatewayException& e) {
        return e.toString().toStdString();
    }
}
} // namespace

TEST(SystemProxy, AccountGatewayAndPackRequestsGoThroughTheProxyUnlessNoProxyNamesTheHost)
{
    NAMED_HOSTS_OR_RETURN(QByteArray("127.0.0.1 ") + kHost + "\n");
    ScopedTrustedTestAuthority trusted;
    ScopedProxyVariables variables;
    LoopbackHttpProxy proxy;
    LoopbackBackendServer backend(test_tls::serverConfiguration(test_tls::elsewhereCertificate()));
    LoopbackHttpServer gatewayServer(QHostAddress(QHostAddress::LocalHost),
                                     test_tls::serverConfiguration(test_tls::elsewhereCertificate()));
    gatewayServer.setHandler([](const RecordedRequest&) {
        return ScriptedAnswer::json(200, Json{{"data", {{"ota", {{"available", false}}}}}});
    });
    LoopbackHttpServer plain;
    AppwriteClient account({.endpoint = named(backend.http.url(), QStringLiteral("/v1")),
                            .projectId = LoopbackBackendServer::kProject,
                            .databaseId = LoopbackBackendServer::kDatabase});
    GatewayClient gateway(GatewayConfig{.baseUrl = named(gatewayServer.url()), .clientId = "id", .clientSecret = "s"});
    PackHttpApi pack;
    PackRequestContext context{QStringLiteral("session-1")};
    const auto packGet = [&](const QString& url) {
        return syncAwait(pack.request(Json{{"url", url.toStdString()}}, context))["status"].get<int>();
    };
    const QString packPlain = named(plain.url(), QStringLiteral("/data?x=1"));
    const QString packSecure = named(gatewayServer.url(), QStringLiteral("/data"));
    const QByteArray gatewayAuthority = QByteArray(kHost) + ':' + QByteArray::number(gatewayServer.url().port());

    for (const bool excepted : {false, true}) {
        SCOPED_TRACE(excepted ? "no_proxy names the host" : "through the proxy");
        variables.set(proxy.url().toString().toUtf8(), excepted ? QByteArray(kHost) : QByteArray("other.test"));
        proxy.clear();
        backend.http.clearRequests();
        plain.clearRequests();

        try {
            syncAwait(account.getAccount());
            ADD_FAILURE() << "an account without a session";
        } catch (const AppwriteException& e) {
            EXPECT_EQ(e.status(), 401) << e.what();
        }
        EXPECT_EQ(backend.requestsTo("/account").size(), 1u);
        EXPECT_EQ(gatewayOutcome(gateway.checkFirmwareUpdate("S1", "1.0")), "no offer");
        EXPECT_EQ(packGet(packPlain), 200);
        ASSERT_EQ(plain.requests().size(), 1u);
        EXPECT_EQ(plain.requests()[0].target, "/data?x=1");
        EXPECT_EQ(packGet(packSecure), 200);

        std::vector<QByteArray> expected;
        if (!excepted)
            expected = {"CONNECT " + QByteArray(kHost) + ':' + QByteArray::number(backend.http.url().port()) + " HTTP/1.1",
                        "CONNECT " + gatewayAuthority + " HTTP/1.1",
                        "GET http://" + QByteArray(kHost) + ':' + QByteArray::number(plain.url().port()) + "/data?x=1 HTTP/1.1",
                        "CONNECT " + gatewayAuthority + " HTTP/1.1"};
        EXPECT_EQ(proxy.requestLines(), expected);
    }
}
