// The quit's end of the process's network managers, on the gateway client against a loopback
// gateway. Its own program run: the end reaches every manager of the process.
#include <gtest/gtest.h>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "core/fire_and_forget.h"
#include "core/network_access.h"
#include "support/loopback_http_server.h"
#include "support/virtual_clock.h"
#include "thingsboard/gateway_client.h"

namespace {
QCoro::Task<void> outcomeOf(QCoro::Task<GatewayOtaStatus> request, std::optional<QString>& failure, bool& ended)
{
    try {
        co_await std::move(request);
    } catch (const GatewayException& e) {
        failure = e.code();
    }
    ended = true;
}

// The account client's calls run on connections of their own, outside the manager.
QCoro::Task<void> accountOutcomeOf(QCoro::Task<AppwriteAccount> request, std::optional<int>& status, bool& ended)
{
    try {
        co_await std::move(request);
    } catch (const AppwriteException& e) {
        status = e.status();
    }
    ended = true;
}
} // namespace

TEST(NetworkAccess, TheQuitEndsTheRequestOnTheWireAndEveryManagerAndLaterRequestsFailClearly)
{
    ScopedVirtualClock vc;
    LoopbackHttpServer server;
    server.setHandler([](const RecordedRequest&) {
        ScriptedAnswer held;
        held.holdUntilReleased = true;
        return held;
    });
    GatewayConfig config;
    config.baseUrl = server.baseUrl();
    GatewayClient client(config);
    NetworkAccess other;

    std::optional<QString> failure;
    bool ended = false;
    fireAndForget(outcomeOf(client.checkFirmwareUpdate(QStringLiteral("ZX1"), QStringLiteral("1.0")), failure, ended),
                  "firmware check");
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return server.heldCount() > 0; }, Millis(0)));
    AppwriteClient account({.endpoint = server.baseUrl() + QStringLiteral("/v1"), .projectId = QStringLiteral("p")});
    std::optional<int> accountStatus;
    bool accountEnded = false;
    fireAndForget(accountOutcomeOf(account.getAccount(), accountStatus, accountEnded), "account");
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return server.heldCount() > 1; }, Millis(0)));

    NetworkAccess::closeAll(std::chrono::milliseconds(5000));
    EXPECT_TRUE(accountEnded) << "the account call on the wire was aborted too";
    EXPECT_EQ(accountStatus, 0);
    // Without the gateway's answer: the abort ends the request at once.
    EXPECT_TRUE(ended);
    EXPECT_EQ(failure, QStringLiteral("NETWORK_ERROR"));
    EXPECT_FALSE(other) << "a manager outlived the quit";

    // Work that still runs after the quit's end gets a clear failure, and nothing is sent.
    const std::size_t sent = server.requests().size();
    try {
        vc.clock.run(client.checkFirmwareUpdate(QStringLiteral("ZX1"), QStringLiteral("1.0")));
        ADD_FAILURE() << "a request after the end went on";
    } catch (const GatewayException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("NETWORK_ERROR"));
        EXPECT_EQ(e.status(), 0);
    }
    EXPECT_EQ(server.requests().size(), sent);
}
