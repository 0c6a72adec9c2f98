// The program's calls and a pack's requests take the system's proxies as Qt Network reads
// them (http_proxy, https_proxy, no_proxy, read at each request): https through a CONNECT
// tunnel, plain http in absolute form, and nothing through the proxy for a host no_proxy
// names. The host name stands for the loopback servers in a private /etc/hosts; the
// variables are set for this test only.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "network/http_road.h"
#include "fakes/memory_session_secret_store.h"
#include "firmware_package_writer.h"
#include "firmware_update/firmware_update_service.h"
#include "model/cloud_config/cloud_config_service.h"
#include "privacy/network_diagnostics_http_client.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "support/client_outcome.h"
#include "support/cloud_release_script.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_cloud_config_server.h"
#include "support/loopback_http_proxy.h"
#include "support/loopback_http_server.h"
#include "support/named_hosts.h"
#include "support/sync_await.h"
#include "support/test_config_context.h"
#include "support/test_tls.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/telemetry_record.h"

namespace {
constexpr const char* kHost = "elsewhere.test"; // the name the test certificate holds

// Sets the proxy variables for its lifetime and puts the previous values back.
class ScopedProxyVariables {
public:
    // Only records the current state; the variables change when set() is called. A variable that
    // is not set is stored as nullopt, so it stays distinct from one set to an empty value.
    ScopedProxyVariables()
    {
        for (const char* name : kNames)
            _saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    // Walks kNames by index because _saved was filled in that same order. A variable that was not
    // set before is removed rather than left empty, so later tests in this process see the
    // environment as it was.
    ~ScopedProxyVariables()
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (_saved[i])
                qputenv(kNames[i], *_saved[i]);
            else
                qunsetenv(kNames[i]);
        }
    }
    // Both schemes get the same proxy. It may be called again and again, as the loop over no_proxy
    // below does: the values to restore were taken in the constructor and are not touched here.
    void set(const QByteArray& proxy, const QByteArray& noProxy)
    {
        for (const char* name : {"http_proxy", "https_proxy"})
            qputenv(name, proxy);
        qputenv("no_proxy", noProxy);
    }

private:
    // Both loops go through this list, and its positions are the indexes of _saved. A variable
    // that set() writes has to be listed here, or its value would outlive the test.
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"};
    // One entry for each name in kNames, in the same order; nullopt means the variable was not
    // set.
    std::vector<std::optional<QByteArray>> _saved;
};

QString named(QUrl url, const QString& path = {})
{
    url.setHost(QLatin1String(kHost));
    return url.toString() + path;
}

// Turns a GatewayException into its text, so a failed call shows its reason in the comparison
// instead of ending the test by an exception. Other exception types pass through.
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
    // One fixed answer for every request: the gateway client reads from it that no update is
    // available, and the pack's https request, which goes to this same server, needs only its
    // status 200.
    gatewayServer.setHandler([](const RecordedRequest&) {
        return ScriptedAnswer::json(200, Json{{"data", {{"ota", {{"available", false}}}}}});
    });
    LoopbackHttpServer plain;
    // The clients are built once, before any variable is set, and serve both passes of the loop.
    // The second pass thus also shows that a changed no_proxy takes effect on clients that have
    // already made calls.
    AppwriteClient account({.endpoint = named(backend.http.url(), QStringLiteral("/v1")),
                            .projectId = LoopbackBackendServer::kProject,
                            .databaseId = LoopbackBackendServer::kDatabase});
    GatewayClient gateway(GatewayConfig{.baseUrl = named(gatewayServer.url()), .clientId = "id", .clientSecret = "s"});
    PackHttpApi pack;
    PackRequestContext context{QStringLiteral("session-1")};
    const auto packGet = [&](const QString& url) {
        return syncAwait(pack.request(Json{{"url", url.toStdString()}}, context))["status"].get<int>();
    };
    // The query is there to show that it survives the proxy: the proxy sees it in the absolute
    // URL, the server in a target that begins at the path.
    const QString packPlain = named(plain.url(), QStringLiteral("/data?x=1"));
    const QString packSecure = named(gatewayServer.url(), QStringLiteral("/data"));
    // Shared by the gateway client's call and the pack's https request, which is why its CONNECT
    // line is expected twice.
    const QByteArray gatewayAuthority = QByteArray(kHost) + ':' + QByteArray::number(gatewayServer.url().port());

    for (const bool excepted : {false, true}) {
        SCOPED_TRACE(excepted ? "no_proxy names the host" : "through the proxy");
        // The first pass sets no_proxy too, to a name that must not match, so the two passes
        // differ only in whether the list names the host.
        variables.set(proxy.url().toString().toUtf8(), excepted ? QByteArray(kHost) : QByteArray("other.test"));
        proxy.clear();
        backend.http.clearRequests();
        plain.clearRequests();

        // Without a session the backend answers 401, so that status shows the call got through to
        // it, by the tunnel or directly.
        try {
            syncAwait(account.getAccount());
            ADD_FAILURE() << "an account without a session";
        } catch (const AppwriteException& e) {
            EXPECT_EQ(e.status(), 401) << e.what();
        }
        EXPECT_EQ(backend.requestsTo("/account").size(), 1u);
        EXPECT_EQ(gatewayOutcome(gateway.checkFirmwareUpdate("S1", "1.0")), "no offer");
        EXPECT_EQ(packGet(packPlain), 200);
        // Has to stop the test on failure, since the next line reads the first element.
        ASSERT_EQ(plain.requests().size(), 1u);
        EXPECT_EQ(plain.requests()[0].target, "/data?x=1");
        EXPECT_EQ(packGet(packSecure), 200);

        // The lines stand in the order of the calls above: account, gateway, pack over http, pack
        // over https. The pack's client opens a tunnel of its own to the server the gateway client
        // already reached. When no_proxy names the host the list stays empty, so a single line at
        // the proxy fails the test.
        std::vector<QByteArray> expected;
        if (!excepted)
            expected = {"CONNECT " + QByteArray(kHost) + ':' + QByteArray::number(backend.http.url().port()) + " HTTP/1.1",
                        "CONNECT " + gatewayAuthority + " HTTP/1.1",
                        "GET http://" + QByteArray(kHost) + ':' + QByteArray::number(plain.url().port()) + "/data?x=1 HTTP/1.1",
                        "CONNECT " + gatewayAuthority + " HTTP/1.1"};
        EXPECT_EQ(proxy.requestLines(), expected);
    }
}

// A proxy that asks for credentials (407) gets those of the proxy's URL, as Qt Network
// answers it, on every client's calls (all of them https, through a tunnel: Qt sends a
// plain-http call to a loopback peer, the only one the clients make, never to a proxy).
// Each client's first call is a write where it can be, so the 407 comes to it.
TEST(SystemProxy, AProxyAskingForCredentialsGetsThoseOfItsUrlOnEveryClientsCalls)
{
    NAMED_HOSTS_OR_RETURN(QByteArray("127.0.0.1 ") + kHost + "\n");
    ScopedTrustedTestAuthority trusted;
    ScopedProxyVariables variables;
    LoopbackHttpProxy proxy;
    // The password holds '@' and ':', both of which are separators in a URL, so credentials that
    // were cut or left encoded on the way would not match.
    proxy.requireCredentials("ann", "p@ss:word");
    QUrl proxyUrl = proxy.url();
    proxyUrl.setUserName(QStringLiteral("ann"));
    proxyUrl.setPassword(QStringLiteral("p@ss:word"));
    // FullyEncoded writes the '@' of the password as %40, so it cannot be taken for the one that
    // ends the credentials.
    variables.set(proxyUrl.toString(QUrl::FullyEncoded).toUtf8(), "other.test");

    const QSslConfiguration tls = test_tls::serverConfiguration(test_tls::elsewhereCertificate());
    LoopbackBackendServer backend(tls);
    backend.addUser("u1", "ann@example.com", "secret-pass", "Ann");
    MemorySessionSecretStore secrets;
    AppwriteClient account({.endpoint = named(backend.http.url(), QStringLiteral("/v1")),
                            .projectId = LoopbackBackendServer::kProject,
                            .databaseId = LoopbackBackendServer::kDatabase},
                           &secrets);
    LoopbackHttpServer services(QHostAddress(QHostAddress::LocalHost), tls);
    const LoopbackHttpServer::Handler release = cloudReleaseScript(toQByteArray(sampleFirmwareImage(4096, 7)), QStringLiteral("3.6"));
    // One server plays several peers: device and firmware paths go to the release script, and the
    // rest, such as /v1/telemetry and /api/1/envelope/, get a plain 200.
    services.setHandler([&](const RecordedRequest& r) {
        if (r.path().startsWith("/v1/devices/") || r.path().startsWith("/v1/firmware"))
            return release(r);
        return ScriptedAnswer::json(200, Json{{"ok", true}});
    });
    const QString servicesUrl = named(services.url());
    GatewayClient gateway(GatewayConfig{.baseUrl = servicesUrl, .clientId = "id", .clientSecret = "secret"});
    NetworkDiagnosticsHttpClient intake;
    LoopbackCloudConfigServer cloudServer(tls);
    CloudConfigService cloud(CloudConfigService::Dependencies{
        .baseUrl = named(cloudServer.http.url()), .jwt = []() -> QCoro::Task<QString> { co_return QStringLiteral("jwt-for-u1"); }});
    QTemporaryDir cache;
    // Has a GatewayClient of its own, so its calls do not travel on the connection of the one
    // above. The cache directory is declared first and therefore outlives the service that uses
    // it.
    FirmwareUpdateService releases(
        servicesUrl, std::make_unique<GatewayClient>(GatewayConfig{.baseUrl = servicesUrl}),
        [](DeviceRegistration) -> QCoro::Task<void> { co_return; }, [&] { return cache.path(); });

    // The order matters: each client's clientsFirst entry precedes its other calls, and the
    // sign-in creates the session that the account read needs. A later call may travel through a
    // tunnel that is already open, so no new 407 is demanded of it.
    const struct {
        const char* what;
        bool clientsFirst;
        std::function<std::string()> call;
    } calls[] = {
        {"sign-in", true, [&] { return clientOutcome(account.createEmailPasswordSession("ann@example.com", "secret-pass")); }},
        {"account read", false, [&] { return clientOutcome(account.getAccount()); }},
        {"telemetry upload", true,
         [&] { return clientOutcome(gateway.uploadTelemetry("S1", {TelemetryRecord("S1", 1000, "dynamic", Json{{"v", 1}})})); }},
        {"gateway read", false, [&] { return clientOutcome(gateway.checkFirmwareUpdate("S1", "1.0")); }},
        {"crash report", true,
         [&] {
             return clientOutcome(intake.send(DiagnosticsHttpRequest{
                 .url = QUrl(servicesUrl + QStringLiteral("/api/1/envelope/")), .headers = {}, .body = R"({"event_id":"e1"})"}));
         }},
        {"configuration upload", true,
         [&] { return clientOutcome(cloud.upload(testConfigContext(), "<data/>", QStringLiteral("r"), {})); }},
        {"configuration list", false, [&] { return clientOutcome(cloud.list({}, std::nullopt, false, std::nullopt)); }},
        {"release download", true,
         [&] {
             const DeviceRegistration device(QStringLiteral("ZWB-1234"), QStringLiteral("ZW-BMS-16S"), QStringLiteral("1.2"),
                                             QStringLiteral("3.5"), Json::object());
             // The script offers 3.6 to a device registered with 3.5. This check is the service's
             // first request, so the 407 may come here rather than to the download. Without an
             // offer the text differs from "success" and the entry fails.
             const std::optional<FirmwareUpdateOffer> offer = syncAwait(releases.checkForUpdate(device));
             return offer ? clientOutcome(releases.downloadAndPrepare({}, *offer, {}, false)) : std::string("no offer");
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        // The refusals add up over all clients, so only the growth during this call tells whether
        // this client was asked.
        const int refused = proxy.refusals();
        EXPECT_EQ(c.call(), "success");
        if (c.clientsFirst)
            EXPECT_GT(proxy.refusals(), refused) << "the proxy asked this client for its credentials";
    }
    // The proxy refuses the CONNECT, before the write itself has been sent through the tunnel, so
    // asking for credentials must not double any write.
    EXPECT_EQ(backend.requestsTo("/account/sessions/email").size(), 1u);
    EXPECT_EQ(services.requestsTo("/v1/telemetry").size(), 1u);
    EXPECT_EQ(services.requestsTo("/api/1/envelope/").size(), 1u);
    EXPECT_EQ(cloudServer.requestsTo("/v1/configs").size(), 2u) << "the upload and the list";
}

// In front of a plain-http request (a manager of its own proxy: Qt's system proxies leave
// loopback peers alone) the 407 comes to the request itself, and Qt sends it again with the
// credentials: a write too, which the proxy never forwarded, so the peer sees it once.
TEST(SystemProxy, TheRoadSendsAWriteAgainWithTheCredentialsAnHttpProxyAskedFor)
{
    LoopbackHttpProxy proxy;
    proxy.requireCredentials("ann", "p@ss:word");
    LoopbackHttpServer peer;
    QNetworkAccessManager manager;
    // The credentials are part of the manager's proxy, so Qt can answer the 407 from them without
    // a handler for its authentication signal.
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(proxy.url().port()),
                                   QStringLiteral("ann"), QStringLiteral("p@ss:word")));
    for (const QByteArray method : {"POST", "DELETE", "GET"}) {
        SCOPED_TRACE(method.toStdString());
        peer.clearRequests();
        const int refused = proxy.refusals();
        // Only the POST carries a body, which must be sent a second time after the 407; DELETE is
        // a write without one, and GET the read to compare with.
        std::unique_ptr<QNetworkReply> reply(HttpRoad::send(manager, QNetworkRequest(QUrl(peer.baseUrl() + QStringLiteral("/w"))),
                                                            method, method == "POST" ? QByteArray("{}") : QByteArray()));
        // The status can be judged only once the reply has finished; the 30 seconds keep a request
        // that hangs from blocking the run.
        ASSERT_TRUE(processEventsUntil([&] { return reply->isFinished(); }, QDeadlineTimer(30000)));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << reply->errorString().toStdString();
        // Exactly one more refusal: the first sending has no credentials and gets the 407, the
        // second is accepted. The proxy thus sees two sendings and the peer one.
        EXPECT_EQ(proxy.refusals(), refused + 1);
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_EQ(peer.requests()[0].method, method);
        // A fresh connection for the next, which the proxy asks again.
        manager.clearConnectionCache();
    }
}
