// Every state-changing call of every client reaches its peer once, whatever happens to its
// answer: Qt Network sends a request again when its connection closes before the answer,
// and the HTTP road lets it only where the first sending cannot have been acted on. A
// loopback server cuts the answer inside its header fields or closes the connection without
// one, on a connection opened for the request, or on the new connection of the one sending
// again that a kept connection which died while idle earns; the server must see the request
// once and the caller get its own outcome of a lost answer.
#include <gtest/gtest.h>

#include <functional>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "fakes/memory_session_secret_store.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "model/cloud_config/cloud_config_exception.h"
#include "model/cloud_config/cloud_config_service.h"
#include "privacy/network_diagnostics_http_client.h"
#include "support/client_outcome.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_http_server.h"
#include "support/test_config_context.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/telemetry_record.h"

namespace {
CloudConfigEntry storedEntry()
{
    CloudConfigEntry entry;
    entry.id = QStringLiteral("c1");
    entry.model = QStringLiteral("ZW-TEST");
    return entry;
}

struct WriteCase {
    const char* what;
    QByteArray method;
    QByteArray path; // as the server records it, without the query
    std::function<std::string()> call;
    std::string lost; // the caller's outcome when the answer is lost
    bool onRoad = true; // a client on Qt Network (the pack host has its own)
};

// Where the request meets its loss.
enum class Loss { cutInHead, closedWithoutAnswer, deadKeptThenClosed };
constexpr Loss kLosses[] = {Loss::cutInHead, Loss::closedWithoutAnswer, Loss::deadKeptThenClosed};

const char* lossName(Loss loss)
{
    switch (loss) {
    case Loss::cutInHead: return "answer cut inside its header fields";
    case Loss::closedWithoutAnswer: return "connection closed before any answer";
    case Loss::deadKeptThenClosed: return "kept connection dead, then the new one closed before any answer";
    }
    return "";
}

// Puts the peer in place for the loss: on a connection opened for the request, or (the
// one sending again that a kept connection which died while idle earns) on a kept
// connection the peer resets. warm() makes the client's connection a kept one.
void prepareLoss(LoopbackHttpServer& peer, Loss loss, const std::function<void()>& warm)
{
    if (loss == Loss::deadKeptThenClosed) {
        warm();
        peer.setDropKeptConnections(true);
    } else {
        peer.closeIdleConnections();
        ASSERT_TRUE(peer.waitForClosedConnections());
    }
}
} // namespace

TEST(OnceOnlyWrites, EachClientsWritesReachThePeerOnceAndTheCallerLearnsTheAnswerWasLost)
{
    LoopbackHttpServer peer;
    const QString base = peer.baseUrl();
    GatewayClient gateway(GatewayConfig{.baseUrl = base, .clientId = "id", .clientSecret = "secret"});
    NetworkDiagnosticsHttpClient intake;
    CloudConfigService cloud(CloudConfigService::Dependencies{
        .baseUrl = base, .jwt = []() -> QCoro::Task<QString> { co_return QStringLiteral("jwt"); }});
    PackHttpApi pack;
    PackRequestContext context{QStringLiteral("session-1")};
    const auto packRequest = [&](const char* method) {
        Json params{{"url", (base + QStringLiteral("/pack")).toStdString()}, {"method", method}};
        if (std::string_view(method) != "DELETE")
            params["body"] = "result";
        return clientOutcome(pack.request(std::move(params), context));
    };
    const std::string gatewayLost = "gateway 0 NETWORK_ERROR, answer cut";
    const std::string packLost = "pack NETWORK_ERROR HTTP request failed.";
    const WriteCase cases[] = {
        {"telemetry upload", "POST", "/v1/telemetry",
         [&] { return clientOutcome(gateway.uploadTelemetry("S1", {TelemetryRecord("S1", 1000, "dynamic", Json{{"v", 1}})})); },
         gatewayLost},
        {"device registration", "POST", "/v1/devices/connect",
         [&] { return clientOutcome(gateway.connectDevice(DeviceRegistration("S1", "M", "H", "F", Json::object()))); },
         gatewayLost},
        {"crash report", "POST", "/api/1/envelope/",
         [&] {
             return clientOutcome(intake.send(DiagnosticsHttpRequest{
                 .url = QUrl(base + QStringLiteral("/api/1/envelope/")), .headers = {}, .body = R"({"event_id":"e1"})"}));
         },
         "crash intake: answer cut"},
        {"configuration upload", "POST", "/v1/configs",
         [&] { return clientOutcome(cloud.upload(testConfigContext(), "<data/>", QStringLiteral("r"), {})); }, "cloud upload_unconfirmed"},
        {"configuration removal", "DELETE", "/v1/configs/ZW-TEST/c1",
         [&] { return clientOutcome(cloud.markDeleted(storedEntry(), {})); }, "cloud network"},
        {"pack POST", "POST", "/pack", [&] { return packRequest("POST"); }, packLost, false},
        {"pack PUT", "PUT", "/pack", [&] { return packRequest("PUT"); }, packLost, false},
        {"pack PATCH", "PATCH", "/pack", [&] { return packRequest("PATCH"); }, packLost, false},
        {"pack DELETE", "DELETE", "/pack", [&] { return packRequest("DELETE"); }, packLost, false},
    };
    for (const Loss loss : kLosses) {
        for (const WriteCase& c : cases) {
            if (loss == Loss::deadKeptThenClosed && !c.onRoad)
                continue;
            SCOPED_TRACE(std::string(c.what) + ", " + lossName(loss));
            prepareLoss(peer, loss, [&] { c.call(); });
            const int dropped = peer.droppedRequests();
            peer.clearRequests();
            peer.enqueue(loss == Loss::cutInHead ? ScriptedAnswer::verbatim("HTTP/1.1 200 OK\r\nContent-Type: appli")
                                                 : ScriptedAnswer::closed());
            EXPECT_EQ(c.call(), c.lost);
            EXPECT_EQ(peer.droppedRequests() - dropped, loss == Loss::deadKeptThenClosed ? 1 : 0);
            peer.setDropKeptConnections(false);
            // A late second sending would arrive before the answer to a request sent after it.
            EXPECT_EQ(clientOutcome(gateway.checkFirmwareUpdate("S1", "1.0")).substr(0, 7), "gateway");
            std::size_t sent = 0;
            for (const RecordedRequest& r : peer.requests())
                sent += r.method == c.method && r.path() == c.path ? 1 : 0;
            EXPECT_EQ(sent, 1u);
        }
    }
}

TEST(OnceOnlyWrites, EachAccountWriteReachesTheBackendOnceAndIsAFailureWithoutStatus)
{
    LoopbackBackendServer backend;
    backend.addUser("u1", "ann@example.com", "secret-pass", "Ann");
    MemorySessionSecretStore secrets;
    AppwriteClient client({.endpoint = backend.endpoint(),
                           .projectId = LoopbackBackendServer::kProject,
                           .databaseId = LoopbackBackendServer::kDatabase},
                          &secrets);
    const QByteArray documents = "/databases/main/collections/user_directory/documents";
    const std::string lost = "account status 0 unreachable, answer cut";
    const WriteCase cases[] = {
        {"sign-in", "POST", "/account/sessions/email",
         [&] { return clientOutcome(client.createEmailPasswordSession("ann@example.com", "secret-pass")); }, lost},
        {"token", "POST", "/account/jwts", [&] { return clientOutcome(client.createJwt()); }, lost},
        {"document creation", "POST", documents,
         [&] { return clientOutcome(client.createDocument("user_directory", "d2", Json{{"name", "New"}}, {})); }, lost},
        {"document update", "PATCH", documents + "/d1",
         [&] { return clientOutcome(client.updateDocument("user_directory", "d1", Json{{"name", "Late"}})); }, lost},
        {"document removal", "DELETE", documents + "/d1",
         [&] { return clientOutcome(client.deleteDocument("user_directory", "d1")); }, lost},
        {"sign-out", "DELETE", "/account/sessions/current", [&] { return clientOutcome(client.deleteSession("current")); }, lost},
    };
    for (const Loss loss : kLosses) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + lossName(loss));
            if (!client.hasSession())
                syncAwait(client.createEmailPasswordSession("ann@example.com", "secret-pass"));
            backend.putDocument("user_directory", "d1", Json{{"name", "Ann"}});
            backend.removeDocument("user_directory", "d2");
            prepareLoss(backend.http, loss, [&] { clientOutcome(client.getAccount()); });
            const int dropped = backend.http.droppedRequests();
            backend.http.clearRequests();
            if (loss == Loss::cutInHead)
                backend.cutNext(c.path, c.method);
            else
                backend.failNext(c.path, ScriptedAnswer::closed(), c.method);
            EXPECT_EQ(c.call(), c.lost);
            EXPECT_EQ(backend.http.droppedRequests() - dropped, loss == Loss::deadKeptThenClosed ? 1 : 0);
            backend.http.setDropKeptConnections(false);
            clientOutcome(client.getAccount()); // after any late second sending
            EXPECT_EQ(backend.requestsTo(c.path).size(), 1u);
        }
    }
}
