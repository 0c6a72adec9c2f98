#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "fakes/memory_key_value_store.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_native_host.h"
#include "model/bms_script/pack_request_context.h"
#include "privacy/privacy_preferences.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"

namespace {
class PackNativeHostTest : public ::testing::Test {
protected:
    PackNativeHostTest() { KeyValueStore::setInstance(&store); }
    ~PackNativeHostTest() override { KeyValueStore::setInstance(nullptr); }

    void grantConsent()
    {
        syncAwait(preferences.initialize());
        syncAwait(preferences.setCloudUploadEnabled(true));
    }
    Json networkParams() const { return Json{{"url", server.baseUrl().toStdString() + "/data"}}; }
    PackHostException failure(QString method, Json params)
    {
        try {
            syncAwait(host.request(std::move(method), std::move(params), session));
        } catch (const PackHostException& e) {
            return e;
        }
        ADD_FAILURE() << "the request did not fail";
        return PackHostException(QString(), QString());
    }

    MemoryKeyValueStore store;
    PrivacyPreferences preferences;
    LoopbackHttpServer server;
    PackNativeHost host{preferences};
    PackRequestContext session{QStringLiteral("session-1")};
};

void waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

PackHostException failureOf(test_detail::Outcome<Json>& outcome)
{
    waitUntil([&] { return outcome.done; });
    try {
        test_detail::unwrap(outcome);
    } catch (const PackHostException& e) {
        return e;
    }
    ADD_FAILURE() << "the request did not fail";
    return PackHostException(QString(), QString());
}
} // namespace

TEST_F(PackNativeHostTest, NetworkRequestsNeedTheConnectionConsent)
{
    const QString required = QStringLiteral("Enable the application connection consent before using BMS interfaces.");
    PackHostException e = failure(QStringLiteral("network.request"), networkParams());
    EXPECT_EQ(e.code(), QStringLiteral("CONSENT_REQUIRED")) << "preferences not loaded";
    EXPECT_EQ(e.message(), required);

    syncAwait(preferences.initialize());
    e = failure(QStringLiteral("network.request"), networkParams());
    EXPECT_EQ(e.code(), QStringLiteral("CONSENT_REQUIRED")) << "no upload consent";
    EXPECT_TRUE(server.requests().empty());

    syncAwait(preferences.setCloudUploadEnabled(true));
    const Json reply = syncAwait(host.request(QStringLiteral("network.request"), networkParams(), session));
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PackNativeHostTest, WithdrawingTheConsentEndsARunningRequest)
{
    grantConsent();
    server.enqueue(ScriptedAnswer::never());
    test_detail::Outcome<Json> outcome;
    auto running = test_detail::capture(host.request(QStringLiteral("network.request"), networkParams(), session),
                                        &outcome);
    waitUntil([&] { return !server.requests().empty(); });
    ASSERT_EQ(server.requests().size(), 1u);

    test_detail::Outcome<void> withdrawn;
    auto withdrawal = test_detail::capture(preferences.setCloudUploadEnabled(false), &withdrawn);
    const PackHostException e = failureOf(outcome);
    EXPECT_EQ(e.code(), QStringLiteral("CONSENT_REQUIRED"));
    EXPECT_EQ(e.message(), QStringLiteral("Connection consent was withdrawn."));
    waitUntil([&] { return server.openConnections() == 0; });
    EXPECT_EQ(server.openConnections(), 0) << "the exchange was aborted";
    EXPECT_TRUE(session.active()) << "only the request ends, not the session";
    waitUntil([&] { return withdrawn.done; });
}

TEST_F(PackNativeHostTest, EndingTheSessionEndsItsNetworkRequests)
{
    grantConsent();
    server.enqueue(ScriptedAnswer::never());
    test_detail::Outcome<Json> outcome;
    auto running = test_detail::capture(host.request(QStringLiteral("network.request"), networkParams(), session),
                                        &outcome);
    waitUntil([&] { return !server.requests().empty(); });
    session.cancel();
    EXPECT_EQ(failureOf(outcome).code(), QStringLiteral("SESSION_EXPIRED"));
    waitUntil([&] { return server.openConnections() == 0; });
    EXPECT_EQ(server.openConnections(), 0);

    const PackHostException ended = failure(QStringLiteral("network.request"), networkParams());
    EXPECT_EQ(ended.code(), QStringLiteral("SESSION_EXPIRED"));
}
