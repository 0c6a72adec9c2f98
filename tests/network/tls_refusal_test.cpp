// A refused TLS handshake keeps its reason: the account failure's own text (which the log
// and the sign-in dialog show) and the gateway failure's cause name what was wrong with the
// peer's certificate, instead of "could not be reached".
// Verified connections are kept: later calls pay no second handshake.
#include <gtest/gtest.h>

#include <optional>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"
#include "support/test_tls.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"

TEST(TlsRefusal, TheAccountAndGatewayFailuresNameWhatWasWrongWithTheCertificate)
{
    const struct {
        const char* what;
        QSslCertificate certificate;
        bool trustTestAuthority;
        const char* reason;
    } cases[] = {
        {"self-signed", test_tls::selfSignedCertificate(), true, "self-signed"},
        {"another host's", test_tls::elsewhereCertificate(), true, "host name did not match"},
        {"an unknown authority's", test_tls::loopbackCertificate(), false, "issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedTrustedTestAuthority> trusted;
        if (c.trustTestAuthority)
            trusted.emplace();
        LoopbackHttpServer server(QHostAddress(QHostAddress::LocalHost), test_tls::serverConfiguration(c.certificate));
        AppwriteClient account({.endpoint = server.baseUrl() + QStringLiteral("/v1"), .projectId = "p", .databaseId = "d"});
        try {
            syncAwait(account.getAccount());
            ADD_FAILURE() << "the handshake went through";
        } catch (const AppwriteException& e) {
            EXPECT_EQ(e.status(), 0);
            EXPECT_TRUE(e.isUnreachable());
            EXPECT_EQ(e.cause(), AppwriteException::Cause::insecure);
            EXPECT_TRUE(e.detail().contains(QLatin1String(c.reason))) << e.what();
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.reason))) << e.what();
        }

        GatewayClient gateway(GatewayConfig{.baseUrl = server.baseUrl(), .clientId = "id", .clientSecret = "s"});
        try {
            syncAwait(gateway.checkFirmwareUpdate("S1", "1.0"));
            ADD_FAILURE() << "the handshake went through";
        } catch (const GatewayException& e) {
            EXPECT_EQ(e.status(), 0);
            ASSERT_TRUE(e.cause());
            try {
                std::rethrow_exception(e.cause());
            } catch (const std::exception& cause) {
                EXPECT_NE(std::string(cause.what()).find(c.reason), std::string::npos) << cause.what();
            }
        }
        EXPECT_TRUE(server.requests().empty()) << "nothing is sent to an unverified peer";
    }
}

// The account calls keep their connection: one TCP and TLS handshake for all of them.
TEST(KeptConnection, AccountCallsShareOneVerifiedConnection)
{
    ScopedTrustedTestAuthority trusted;
    LoopbackHttpServer server(QHostAddress(QHostAddress::LocalHost), test_tls::serverConfiguration(test_tls::loopbackCertificate()));
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(200, Json{{"jwt", "t"}}); });
    AppwriteClient account({.endpoint = server.baseUrl() + QStringLiteral("/v1"), .projectId = "p", .databaseId = "d"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(syncAwait(account.createJwt()), QStringLiteral("t"));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.acceptedConnections(), 1);
}
