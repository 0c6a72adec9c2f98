// A host name with an IPv6 address that never answers (its connection hangs) and a live
// IPv4 one: the account call falls back to IPv4 as Qt Network does, and a pack's request as
// its own client does, instead of waiting on the dead address until its time limit. The name comes from a private /etc/hosts; the
// dead address is ::1 on the server's port with a full accept queue, which the kernel
// answers by dropping every further connection attempt.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <iostream>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_http_server.h"
#include "support/named_hosts.h"
#include "support/sync_await.h"
#include "support/test_tls.h"

namespace {
constexpr const char* kDualHost = "elsewhere.test"; // the name the test certificate holds

QByteArray dualHosts() { return QByteArray("::1 ") + kDualHost + "\n127.0.0.1 " + kDualHost + "\n"; }

// A listener on [::1]:port that takes no connection: its queue holds one that nobody
// accepts, so every later attempt waits unanswered.
class SilentIpv6Port {
public:
    explicit SilentIpv6Port(quint16 port)
    {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        _listener = socket(AF_INET6, SOCK_STREAM, 0);
        if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(_listener, 0) != 0)
            return;
        _filler = socket(AF_INET6, SOCK_STREAM, 0);
        _ready = _filler >= 0 && ::connect(_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentIpv6Port()
    {
        for (int fd : {_filler, _listener})
            if (fd >= 0)
                close(fd);
    }
    bool ready() const { return _ready; }

private:
    int _listener = -1;
    int _filler = -1;
    bool _ready = false;
};
} // namespace

TEST(DualStackFallback, AnAccountCallFallsBackFromAHangingIpv6AddressToTheLiveIpv4One)
{
    NAMED_HOSTS_OR_RETURN(dualHosts());
    ScopedTrustedTestAuthority trusted;
    LoopbackBackendServer backend(test_tls::serverConfiguration(test_tls::elsewhereCertificate()));
    SilentIpv6Port dead(quint16(backend.http.url().port()));
    ASSERT_TRUE(dead.ready()) << "the IPv6 port could not be made silent";
    QUrl endpoint = backend.http.url();
    endpoint.setHost(QLatin1String(kDualHost));
    // Far below the time a connection attempt to the silent address takes to fail (the
    // kernel retries its first packet for over a minute), far above the fallback's delay.
    AppwriteClient client({.endpoint = endpoint.toString() + QStringLiteral("/v1"),
                           .projectId = LoopbackBackendServer::kProject,
                           .databaseId = LoopbackBackendServer::kDatabase,
                           .callLimit = Millis(5000)});
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        syncAwait(client.getAccount());
        ADD_FAILURE() << "an account without a session";
    } catch (const AppwriteException& e) {
        EXPECT_EQ(e.status(), 401) << e.what();
    }
    // A figure for the record, never a condition.
    std::cout << "account call answered over IPv4 after " << elapsed.elapsed() << " ms\n";
    RecordProperty("answeredMs", int(elapsed.elapsed()));
    EXPECT_EQ(backend.requestsTo("/account").size(), 1u);
}

// The pack host's own client falls back the same way, over http and https.
TEST(DualStackFallback, APackRequestFallsBackFromAHangingIpv6AddressToTheLiveIpv4One)
{
    NAMED_HOSTS_OR_RETURN(dualHosts());
    ScopedTrustedTestAuthority trusted;
    LoopbackHttpServer plain;
    LoopbackHttpServer secure(QHostAddress(QHostAddress::LocalHost),
                              test_tls::serverConfiguration(test_tls::elsewhereCertificate()));
    for (LoopbackHttpServer* server : {&plain, &secure}) {
        SCOPED_TRACE(server == &plain ? "http" : "https");
        SilentIpv6Port dead(quint16(server->url().port()));
        ASSERT_TRUE(dead.ready()) << "the IPv6 port could not be made silent";
        QUrl url = server->url();
        url.setHost(QLatin1String(kDualHost));
        PackHttpApi pack;
        PackRequestContext context{QStringLiteral("session-1")};
        QElapsedTimer elapsed;
        elapsed.start();
        const Json answer = syncAwait(pack.request(
            Json{{"url", url.toString().toStdString() + "/data"}, {"timeoutMs", 5000}}, context));
        std::cout << url.scheme().toStdString() << " pack request answered over IPv4 after " << elapsed.elapsed() << " ms\n";
        EXPECT_EQ(answer["status"], 200);
        EXPECT_EQ(server->requests().size(), 1u);
    }
}
