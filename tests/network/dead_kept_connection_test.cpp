// A kept-alive connection that a NAT or firewall dropped while idle, without a word, fails
// nobody's call: the peer keeps the idle connection open and answers the next request on it
// with a TCP reset, which is all such a connection gives. Every read and write of every
// client then gets the outcome it gets on a live connection, and the peer sees each request
// once: Qt sends it again on a new connection, a write too, since the dropped connection
// never carried it to the peer.
#include <gtest/gtest.h>

#include <functional>

#include <QTemporaryDir>

#include "appwrite/appwrite_client.h"
#include "fakes/memory_session_secret_store.h"
#include "firmware_package_writer.h"
#include "firmware_update/firmware_update_service.h"
#include "model/cloud_config/cloud_config_service.h"
#include "privacy/network_diagnostics_http_client.h"
#include "support/client_outcome.h"
#include "support/cloud_release_script.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_cloud_config_server.h"
#include "support/loopback_http_server.h"
#include "support/test_config_context.h"
#include "thingsboard/device_registration.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/telemetry_record.h"

namespace {
// Each try starts on the connection that the one before left open, so the resend is exercised
// again and again and not just once.
constexpr int kTries = 20;

// One row of the table: a client call, the server it reaches and the request that server should
// record. The switch for dropping, the count of drops and the request log are all taken from peer,
// so it has to be the server that run talks to.
struct Call {
    const char* what;
    LoopbackHttpServer* peer;
    QByteArray method;
    QByteArray path; // as the peer records it, without the query; ending in '/': all below
    std::function<std::string()> run;
    // Does nothing by default, so rows whose call can be repeated as it is leave it out.
    std::function<void()> setUp = [] {}; // puts the peer's state back before each call
};

// The firmware here is 3.5 while the release script is given 3.6, so the check for an update has
// something to offer.
DeviceRegistration releaseDevice()
{
    return DeviceRegistration(QStringLiteral("ZWB-1234"), QStringLiteral("ZW-BMS-16S"), QStringLiteral("1.2"),
                              QStringLiteral("3.5"), Json::object());
}

} // namespace

TEST(DeadKeptConnection, EveryReadAndWriteOfEveryClientGetsItsLiveOutcomeAndReachesThePeerOnce)
{
    LoopbackBackendServer backend;
    backend.addUser("u1", "ann@example.com", "secret-pass", "Ann");
    MemorySessionSecretStore secrets;
    AppwriteClient account({.endpoint = backend.endpoint(),
                            .projectId = LoopbackBackendServer::kProject,
                            .databaseId = LoopbackBackendServer::kDatabase},
                           &secrets);
    // Signs in only when the client holds no session, so most set-ups send nothing. It runs as
    // part of setUp, which keeps its own request out of the count.
    const auto signedIn = [&] {
        if (!account.hasSession())
            syncAwait(account.createEmailPasswordSession("ann@example.com", "secret-pass"));
    };

    // The gateway, the release service and the crash intake.
    LoopbackHttpServer services;
    const QByteArray image = toQByteArray(sampleFirmwareImage(4096, 7));
    const LoopbackHttpServer::Handler release = cloudReleaseScript(image, QStringLiteral("3.6"));
    // One server plays three services. Device and firmware paths go to the release script; the
    // rest, such as telemetry and crash reports, get a plain success.
    services.setHandler([&](const RecordedRequest& r) {
        if (r.path().startsWith("/v1/devices/") || r.path().startsWith("/v1/firmware"))
            return release(r);
        return ScriptedAnswer::json(200, Json{{"ok", true}});
    });
    GatewayClient gateway(GatewayConfig{.baseUrl = services.baseUrl(), .clientId = "id", .clientSecret = "secret"});
    QTemporaryDir cache;
    // The registration callback returns at once and sends nothing, so it adds no requests. The
    // cache goes to a temporary directory.
    FirmwareUpdateService releases(
        services.baseUrl(), std::make_unique<GatewayClient>(GatewayConfig{.baseUrl = services.baseUrl()}),
        [](DeviceRegistration) -> QCoro::Task<void> { co_return; }, [&] { return cache.path(); });
    // Fetched once while connections are still live, then reused by every run of the release
    // download.
    const FirmwareUpdateOffer offer = syncAwait(releases.checkForUpdate(releaseDevice())).value();
    NetworkDiagnosticsHttpClient intake;

    LoopbackCloudConfigServer cloudServer;
    CloudConfigService cloud(CloudConfigService::Dependencies{
        .baseUrl = cloudServer.baseUrl(), .jwt = []() -> QCoro::Task<QString> { co_return QStringLiteral("jwt-for-u1"); }});
    // This entry is there for the list and download rows; the removal row makes its own, so this
    // one stays available.
    const QString stored = cloudServer.putEntry(Json{{"model", "ZW-TEST"}, {"uploaderUserId", "u1"}}, "<data/>");
    const auto entry = [](const QString& id) {
        CloudConfigEntry e;
        e.id = id;
        e.model = QStringLiteral("ZW-TEST");
        return e;
    };
    // Asks the server for the list each time, so a run of the configuration download makes at
    // least two requests. An id that is not listed gives an empty entry.
    const auto listed = [&](const QString& id) { // with the checksum a download checks
        for (const CloudConfigEntry& e : syncAwait(cloud.list({}, std::nullopt, false, std::nullopt)).items)
            if (e.id == id)
                return e;
        return CloudConfigEntry{};
    };
    // Filled by the removal row's setUp and read by its run through references, so setUp has to
    // come first. Since the id differs each time, that row's path ends in '/'.
    QString removable; // a fresh entry for each removal

    const QByteArray documents = "/v1/databases/main/collections/user_directory/documents";
    // The rows capture the locals above by reference and run later, in the loop. Each setUp
    // restores what its call uses up: the created document is removed, the updated or deleted one
    // is put back.
    const Call calls[] = {
        // reads
        {"account read", &backend.http, "GET", "/v1/account", [&] { return clientOutcome(account.getAccount()); }, signedIn},
        {"gateway read", &services, "GET", "/v1/devices/S1/ota",
         [&] { return clientOutcome(gateway.checkFirmwareUpdate("S1", "1.0")); }},
        {"release download", &services, "GET", "/v1/firmware/metadata",
         [&] { return clientOutcome(releases.downloadAndPrepare({}, offer, {}, false)); }},
        {"configuration list", &cloudServer.http, "GET", "/v1/configs",
         [&] { return clientOutcome(cloud.list({}, std::nullopt, false, std::nullopt)); }},
        {"configuration download", &cloudServer.http, "GET", "/v1/configs/ZW-TEST/" + stored.toUtf8() + "/xml",
         [&] { return clientOutcome(cloud.download(listed(stored), {})); }},
        // writes
        {"sign-in", &backend.http, "POST", "/v1/account/sessions/email",
         [&] { return clientOutcome(account.createEmailPasswordSession("ann@example.com", "secret-pass")); }},
        {"token", &backend.http, "POST", "/v1/account/jwts", [&] { return clientOutcome(account.createJwt()); }, signedIn},
        {"document creation", &backend.http, "POST", documents,
         [&] { return clientOutcome(account.createDocument("user_directory", "d2", Json{{"name", "New"}}, {})); },
         [&] { signedIn(); backend.removeDocument("user_directory", "d2"); }},
        {"document update", &backend.http, "PATCH", documents + "/d1",
         [&] { return clientOutcome(account.updateDocument("user_directory", "d1", Json{{"name", "Late"}})); },
         [&] { signedIn(); backend.putDocument("user_directory", "d1", Json{{"name", "Ann"}}); }},
        {"document removal", &backend.http, "DELETE", documents + "/d1",
         [&] { return clientOutcome(account.deleteDocument("user_directory", "d1")); },
         [&] { signedIn(); backend.putDocument("user_directory", "d1", Json{{"name", "Ann"}}); }},
        {"sign-out", &backend.http, "DELETE", "/v1/account/sessions/current",
         [&] { return clientOutcome(account.deleteSession("current")); }, signedIn},
        {"telemetry upload", &services, "POST", "/v1/telemetry",
         [&] { return clientOutcome(gateway.uploadTelemetry("S1", {TelemetryRecord("S1", 1000, "dynamic", Json{{"v", 1}})})); }},
        {"device registration", &services, "POST", "/v1/devices/connect",
         [&] { return clientOutcome(gateway.connectDevice(DeviceRegistration("S1", "M", "H", "F", Json::object()))); }},
        {"crash report", &services, "POST", "/api/1/envelope/",
         [&] {
             return clientOutcome(intake.send(DiagnosticsHttpRequest{
                 .url = QUrl(services.baseUrl() + QStringLiteral("/api/1/envelope/")), .headers = {}, .body = R"({"event_id":"e1"})"}));
         }},
        {"configuration upload", &cloudServer.http, "POST", "/v1/configs",
         [&] { return clientOutcome(cloud.upload(testConfigContext(), "<data/>", QStringLiteral("r"), {})); }},
        {"configuration removal", &cloudServer.http, "DELETE", "/v1/configs/ZW-TEST/",
         [&] { return clientOutcome(cloud.markDeleted(entry(removable), {})); },
         [&] { removable = cloudServer.putEntry(Json{{"model", "ZW-TEST"}, {"uploaderUserId", "u1"}}, "<data/>"); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        // On a live connection, which it leaves kept.
        c.setUp();
        // This run proves that the call works at all and leaves an open connection behind, without
        // which the first try would have nothing dead to meet.
        ASSERT_EQ(c.run(), "success");
        c.peer->setDropKeptConnections(true);
        for (int i = 0; i < kTries; ++i) {
            SCOPED_TRACE("try " + std::to_string(i + 1));
            c.setUp();
            // Read after setUp, because a sign-in there may meet a dropped connection itself and
            // must not pass for the call's own.
            const int dropped = c.peer->droppedRequests();
            // Cleared between setUp and run, so the log holds the requests of this one call.
            c.peer->clearRequests();
            EXPECT_EQ(c.run(), "success");
            // At least one, not exactly one, since a call may send several requests and more than
            // one can meet a dropped connection.
            EXPECT_GE(c.peer->droppedRequests(), dropped + 1) << "the call met a dead kept connection";
            std::size_t seen = 0;
            // Each comparison adds 0 or 1, so a request that fits both the exact path and the
            // prefix is still counted once. Other requests of the same call, such as the list
            // before a download, do not match and are left out.
            for (const RecordedRequest& r : c.peer->requests())
                seen += r.method == c.method && (r.path() == c.path || (c.path.endsWith('/') && r.path().startsWith(c.path)));
            // Zero would mean that the request was lost, and two that a write was carried out
            // twice.
            EXPECT_EQ(seen, 1u);
        }
        // The next row may use the same server, and its first run needs a live connection.
        c.peer->setDropKeptConnections(false);
    }
    // A read goes without a body, as Qt sends it.
    syncAwait(gateway.checkFirmwareUpdate("S1", "1.0"));
    // The last recorded request is the read just made. A length of "0" would fail here too, as it
    // is not empty.
    EXPECT_EQ(services.requests().back().header("content-length"), QByteArray());
}
