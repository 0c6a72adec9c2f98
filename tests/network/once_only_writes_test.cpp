// Every state-changing call of every client goes out once, whatever happens to its answer:
// Qt Network sends a request again when its connection closes before the answer, so each
// client's writes go on the HTTP road that forbids it. A loopback server cuts the answer
// inside its header fields or closes the connection without one; the server must see the
// request once and the caller get its own outcome of a lost answer.
#include <gtest/gtest.h>

#include <functional>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "fakes/memory_session_secret_store.h"
#include "model/bms_model/bms_config_context.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "model/cloud_config/cloud_config_exception.h"
#include "model/cloud_config/cloud_config_service.h"
#include "privacy/network_diagnostics_http_client.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/telemetry_record.h"

namespace {
// What a caller was told, as one text the table compares.
template<typename T>
std::string outcomeOf(QCoro::Task<T> task)
{
    try {
        syncAwait(std::move(task));
        return "success";
    } catch (const AppwriteException& e) {
        return "account status " + std::to_string(e.status()) + (e.isUnreachable() ? " unreachable" : " definite")
            + (e.cause() == AppwriteException::Cause::answerCut ? ", answer cut" : "");
    } catch (const GatewayException& e) {
        std::string cause;
        try {
            if (e.cause())
                std::rethrow_exception(e.cause());
        } catch (const std::exception& inner) {
            cause = inner.what();
        }
        const bool cut = cause.find("closed before the whole answer") != std::string::npos;
        return "gateway " + std::to_string(e.status()) + " " + e.code().toStdString() + (cut ? ", answer cut" : "");
    } catch (const DiagnosticsHttpError& e) {
        return std::string("crash intake: ") + (std::string(e.what()).find("answer was cut") != std::string::npos ? "answer cut" : e.what());
    } catch (const CloudConfigException& e) {
        return "cloud " + e.code().toStdString();
    } catch (const PackHostException& e) {
        return "pack " + e.code().toStdString() + " " + e.message().toStdString();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

BmsConfigContext configContext()
{
    BmsConfigContext c;
    c.sessionId = QStringLiteral("1:0");
    c.model = QStringLiteral("ZW-TEST");
    c.serialNumber = QStringLiteral("ZWB-1234");
    c.boardType = 3;
    c.hardwareVersion = QStringLiteral("H1");
    c.softwareVersion = QStringLiteral("S2");
    return c;
}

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
};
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
        return outcomeOf(pack.request(std::move(params), context));
    };
    const std::string gatewayLost = "gateway 0 NETWORK_ERROR, answer cut";
    const std::string packLost = "pack NETWORK_ERROR HTTP request failed.";
    const WriteCase cases[] = {
        {"telemetry upload", "POST", "/v1/telemetry",
         [&] { return outcomeOf(gateway.uploadTelemetry("S1", {TelemetryRecord("S1", 1000, "dynamic", Json{{"v", 1}})})); },
         gatewayLost},
        {"device registration", "POST", "/v1/devices/connect",
         [&] { return outcomeOf(gateway.connectDevice(DeviceRegistration("S1", "M", "H", "F", Json::object()))); },
         gatewayLost},
        {"crash report", "POST", "/api/1/envelope/",
         [&] {
             return outcomeOf(intake.send(DiagnosticsHttpRequest{
                 .url = QUrl(base + QStringLiteral("/api/1/envelope/")), .headers = {}, .body = R"({"event_id":"e1"})"}));
         },
         "crash intake: answer cut"},
        {"configuration upload", "POST", "/v1/configs",
         [&] { return outcomeOf(cloud.upload(configContext(), "<data/>", QStringLiteral("r"), {})); }, "cloud upload_unconfirmed"},
        {"configuration removal", "DELETE", "/v1/configs/ZW-TEST/c1",
         [&] { return outcomeOf(cloud.markDeleted(storedEntry(), {})); }, "cloud network"},
        {"pack POST", "POST", "/pack", [&] { return packRequest("POST"); }, packLost},
        {"pack PUT", "PUT", "/pack", [&] { return packRequest("PUT"); }, packLost},
        {"pack PATCH", "PATCH", "/pack", [&] { return packRequest("PATCH"); }, packLost},
        {"pack DELETE", "DELETE", "/pack", [&] { return packRequest("DELETE"); }, packLost},
    };
    const struct {
        const char* what;
        ScriptedAnswer answer;
    } losses[] = {
        {"answer cut inside its header fields", ScriptedAnswer::verbatim("HTTP/1.1 200 OK\r\nContent-Type: appli")},
        {"connection closed before any answer", ScriptedAnswer::closed()},
    };
    for (const auto& loss : losses) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + loss.what);
            peer.clearRequests();
            peer.enqueue(loss.answer);
            EXPECT_EQ(c.call(), c.lost);
            // A late second sending would arrive before the answer to a request sent after it.
            EXPECT_EQ(outcomeOf(gateway.checkFirmwareUpdate("S1", "1.0")).substr(0, 7), "gateway");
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
         [&] { return outcomeOf(client.createEmailPasswordSession("ann@example.com", "secret-pass")); }, lost},
        {"token", "POST", "/account/jwts", [&] { return outcomeOf(client.createJwt()); }, lost},
        {"document creation", "POST", documents,
         [&] { return outcomeOf(client.createDocument("user_directory", "d2", Json{{"name", "New"}}, {})); }, lost},
        {"document update", "PATCH", documents + "/d1",
         [&] { return outcomeOf(client.updateDocument("user_directory", "d1", Json{{"name", "Late"}})); }, lost},
        {"document removal", "DELETE", documents + "/d1",
         [&] { return outcomeOf(client.deleteDocument("user_directory", "d1")); }, lost},
        {"sign-out", "DELETE", "/account/sessions/current", [&] { return outcomeOf(client.deleteSession("current")); }, lost},
    };
    for (const bool inHead : {true, false}) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inHead ? ", answer cut inside its header fields" : ", closed before any answer"));
            if (!client.hasSession())
                syncAwait(client.createEmailPasswordSession("ann@example.com", "secret-pass"));
            backend.putDocument("user_directory", "d1", Json{{"name", "Ann"}});
            backend.removeDocument("user_directory", "d2");
            backend.http.clearRequests();
            if (inHead)
                backend.cutNext(c.path, c.method);
            else
                backend.failNext(c.path, ScriptedAnswer::closed(), c.method);
            EXPECT_EQ(c.call(), c.lost);
            outcomeOf(client.getAccount()); // after any late second sending
            EXPECT_EQ(backend.requestsTo(c.path).size(), 1u);
        }
    }
}
