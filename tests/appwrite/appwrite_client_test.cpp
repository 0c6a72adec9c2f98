// The account backend client against a loopback backend: the session travels in its
// header after a log-in, ids are checked and percent-encoded, listings carry their queries,
// and every kind of failure arrives as one error type with the right class.
#include <gtest/gtest.h>

#include <functional>

#include <QRegularExpression>

#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/keychain_session_secret_store.h"
#include "fakes/memory_session_secret_store.h"
#include "support/loopback_backend_server.h"
#include "support/sync_await.h"

namespace {
class AppwriteClientTest : public ::testing::Test {
protected:
    AppwriteClientTest() : client(config(), &secrets) { backend.addUser("u1", "ann@example.com", "secret-pass", "Ann"); }

    AppwriteClient::Config config(Millis call = Millis(10000), Millis session = Millis(30000)) const
    {
        return {.endpoint = backend.endpoint(),
                .projectId = LoopbackBackendServer::kProject,
                .databaseId = LoopbackBackendServer::kDatabase,
                .callLimit = call,
                .sessionLimit = session};
    }
    template<typename T>
    AppwriteException failure(QCoro::Task<T> task)
    {
        // Only AppwriteException is caught, so an error of another type leaves the helper and
        // fails the test. When the task succeeds, the failure is recorded and the returned status
        // of -1 matches none of the expected ones.
        try {
            syncAwait(std::move(task));
        } catch (const AppwriteException& e) {
            return e;
        }
        ADD_FAILURE() << "no AppwriteException";
        return AppwriteException(-1, {});
    }

    // The client takes the backend's endpoint and a pointer to secrets while it is constructed, so
    // both have to be declared before it.
    LoopbackBackendServer backend;
    MemorySessionSecretStore secrets;
    AppwriteClient client;
};
} // namespace

TEST_F(AppwriteClientTest, ALogInKeepsTheSessionSendsItLaterAndForgetsItOnDelete)
{
    EXPECT_EQ(failure(client.getAccount()).status(), 401) << "no session yet";
    syncAwait(client.createEmailPasswordSession("ann@example.com", "secret-pass"));
    ASSERT_TRUE(secrets.secret) << "the secret went to the keychain";

    const AppwriteAccount account = syncAwait(client.getAccount());
    EXPECT_EQ(account.id, "u1");
    EXPECT_EQ(account.email, "ann@example.com");
    // The last request is taken because /account was also asked before the log-in, when there was
    // no session to put in the header.
    const RecordedRequest get = backend.requestsTo("/account").back();
    EXPECT_EQ(get.header("x-appwrite-project"), LoopbackBackendServer::kProject);
    EXPECT_EQ(get.header("x-appwrite-session"), secrets.secret->toUtf8());

    const RecordedRequest login = backend.requestsTo("/account/sessions/email").back();
    EXPECT_EQ(login.json()["password"], "secret-pass") << "the password goes in the body only";
    EXPECT_FALSE(login.target.contains("secret-pass"));

    EXPECT_EQ(syncAwait(client.createJwt()), "jwt-for-u1");
    syncAwait(client.deleteSession("current"));
    // The session has to be gone in three places: the client, the secret store and the backend.
    EXPECT_FALSE(client.hasSession());
    EXPECT_FALSE(secrets.secret);
    EXPECT_EQ(backend.sessionCount(), 0u);

    // A new client (a restart) takes the kept session.
    syncAwait(client.createEmailPasswordSession("ann@example.com", "secret-pass"));
    // Shares only the secret store with the first client, as a program started again would share
    // the keychain. The new client has no session to send until restoreSession() has read it.
    AppwriteClient restarted(config(), &secrets);
    syncAwait(restarted.restoreSession());
    EXPECT_EQ(syncAwait(restarted.getAccount()).id, "u1");
}

TEST_F(AppwriteClientTest, ListingsCarryTheirQueriesAndIdsArePercentEncodedOrRefused)
{
    backend.putDocument("user_access", "a.b-c_1", Json{{"enabled", true}});
    const QList<AppwriteQuery> queries{AppwriteQuery::limit(50), AppwriteQuery::orderAsc("$id"),
                                       AppwriteQuery::equal("name", "guest default&x=1"),
                                       AppwriteQuery::cursorAfter("a.b-c_1")};
    syncAwait(client.listDocuments("user_access", queries));
    const RecordedRequest list = backend.requestsTo("/databases/main/collections/user_access/documents").back();
    // The raw target is checked first: unescaped, the & in the value would end the parameter and
    // x=1 would arrive as one of its own. The decoded queries below then show that the value came
    // through unchanged.
    EXPECT_FALSE(list.target.contains(' ')) << list.target.toStdString();
    EXPECT_FALSE(list.target.contains("&x=1")) << "a value cannot add a parameter";
    const std::vector<Json> sent = LoopbackBackendServer::queriesOf(list);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (Json{{"method", "limit"}, {"values", {50}}}));
    EXPECT_EQ(sent[1], (Json{{"method", "orderAsc"}, {"attribute", "$id"}}));
    EXPECT_EQ(sent[2], (Json{{"method", "equal"}, {"attribute", "name"}, {"values", {"guest default&x=1"}}}));
    EXPECT_EQ(sent[3], (Json{{"method", "cursorAfter"}, {"values", {"a.b-c_1"}}}));

    EXPECT_EQ(syncAwait(client.getDocument("user_access", "a.b-c_1"))["$id"], "a.b-c_1");

    const std::size_t before = backend.requestCount();
    // The ids are refused for climbing or adding a path segment, a leading underscore, being
    // empty, a percent sign, a length of 37 and letters outside ASCII. The 400 is made by the
    // client itself and counts as definite, because without a request nothing can have happened on
    // the backend.
    for (const QString id : {QStringLiteral("../account"), QStringLiteral("a/b"), QStringLiteral("_x"), QString(),
                             QStringLiteral("x%2Fy"), QString(37, QLatin1Char('a')), QStringLiteral("ünï")}) {
        SCOPED_TRACE(id.toStdString());
        const AppwriteException e = failure(client.getDocument("user_access", id));
        EXPECT_EQ(e.status(), 400);
        EXPECT_TRUE(e.isDefinite());
    }
    EXPECT_EQ(failure(client.createDocument("user_directory", "bad id", Json::object(), {})).status(), 400);
    EXPECT_EQ(backend.requestCount(), before) << "a refused id never reaches the backend";
}

TEST_F(AppwriteClientTest, FailuresArriveAsOneErrorWithTheirClass)
{
    struct Case {
        const char* what;
        ScriptedAnswer answer;
        int status;
        bool unreachable;
        const char* message;
    };
    auto text = [](int status, const QByteArray& body) {
        ScriptedAnswer a;
        a.status = status;
        a.body = body;
        a.contentType = "text/html";
        return a;
    };
    // A well-formed answer, padded past the size an answer may have.
    auto huge = [](bool chunked) {
        // Spaces after the JSON keep it valid, so only the size can be the reason for refusal:
        // 4,194,304 spaces plus the object itself are just over 4 MiB. Sent chunked, the answer
        // has no declared length, and the limit has to hold while the body is being read.
        ScriptedAnswer a = ScriptedAnswer::json(200, Json{{"total", 0}, {"documents", Json::array()}});
        a.body += QByteArray(4 * 1024 * 1024, ' ');
        a.chunked = chunked;
        return a;
    };
    // A head field holding a control character: no answer that can be read, whatever its
    // status line said.
    auto controlInHead = [](int status, const QByteArray& value) {
        ScriptedAnswer a = ScriptedAnswer::json(status, Json{{"message", "Unavailable"}});
        a.headers.emplace_back("Set-Cookie", value);
        return a;
    };
    // The NUL case passes its length, 16, because a plain C string would end at the NUL after 14
    // characters. Status 0 stands for an answer that could not be used, even when its status line
    // said 200 or 403. 408, 429 and the 5xx codes keep their status but count as unreachable too.
    const Case cases[] = {
        {"refusal with a NUL in its head", controlInHead(503, QByteArray("a_session_p1=x\0y", 16)), 0, true, nullptr},
        {"success with a control character in its head", controlInHead(200, "a_session_p1=x\x01y"), 0, true, nullptr},
        {"refusal with DEL in its head", controlInHead(403, "a_session_p1=x\x7Fy"), 0, true, nullptr},
        {"no right", ScriptedAnswer::json(403, Json{{"message", "Missing scope"}}), 403, false, "Missing scope"},
        {"not found", ScriptedAnswer::json(404, Json{{"message", "Document not found"}}), 404, false, "Document not found"},
        {"conflict", ScriptedAnswer::json(409, Json{{"message", "Already exists"}}), 409, false, "Already exists"},
        {"other refusal", ScriptedAnswer::json(400, Json{{"message", "Bad query"}}), 400, false, "Bad query"},
        {"request time-out", ScriptedAnswer::json(408, Json::object()), 408, true, nullptr},
        {"rate limit", ScriptedAnswer::json(429, Json{{"message", "Too many"}}), 429, true, "Too many"},
        {"server error page", text(502, "<html>bad gateway</html>"), 502, true, nullptr},
        {"unavailable", ScriptedAnswer::json(503, Json::object()), 503, true, nullptr},
        {"garbage success", text(200, "<html>portal</html>"), 0, true, nullptr},
        {"success without documents", ScriptedAnswer::json(200, Json{{"total", 1}}), 0, true, nullptr},
        {"answer above 4 MiB", huge(false), 0, true, nullptr},
        {"answer above 4 MiB without a length", huge(true), 0, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend.failNext("/databases", c.answer);
        const AppwriteException e = failure(client.listDocuments("user_access", {AppwriteQuery::limit(1)}));
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.isUnreachable(), c.unreachable);
        EXPECT_EQ(e.isNoRight(), c.status == 401 || c.status == 403);
        EXPECT_EQ(e.isNotFound(), c.status == 404);
        EXPECT_EQ(e.isConflict(), c.status == 409);
        if (c.message)
            EXPECT_EQ(e.message(), c.message);
        EXPECT_FALSE(e.message().isEmpty());
    }
    // A backend that closes every connection (the network stack may retry once).
    backend.setDown(true);
    const AppwriteException closed = failure(client.listDocuments("user_access", {AppwriteQuery::limit(1)}));
    EXPECT_EQ(closed.status(), 0);
    EXPECT_TRUE(closed.isUnreachable());
    // With status 0 it stays open whether the backend acted, so the failure is not definite. A
    // malformed record is a definite failure, though it is another exception type, and an unknown
    // exception is not taken for definite.
    EXPECT_FALSE(AppwriteException::isDefiniteFailure(std::make_exception_ptr(closed)));
    EXPECT_TRUE(AppwriteException::isDefiniteFailure(std::make_exception_ptr(AccessFormatError("Invalid access template"))));
    EXPECT_FALSE(AppwriteException::isDefiniteFailure(std::make_exception_ptr(std::runtime_error("other"))));
}

// A write goes out once on a connection opened for it: an answer cut inside its header
// fields, or a connection closed before any answer, is a network failure of that call,
// never a request sent again (Qt's HTTP layer would send it up to three more times, and the
// repeats were answered 404). A read is Qt's to send again, and gets its answer.
TEST_F(AppwriteClientTest, EveryWriteGoesOutOnceAndACutAnswerIsANetworkFailureOfIt)
{
    syncAwait(client.createEmailPasswordSession("ann@example.com", "secret-pass"));
    const QByteArray documents = "/databases/main/collections/access_templates/documents";
    struct Case {
        const char* what;
        QByteArray method;
        QByteArray path;
        std::function<std::string()> call;
    };
    // Turns the result into text so that one table can hold calls of different result types; a cut
    // write gives "status 0 unreachable". Both returns are std::string, since a lambda without a
    // declared return type needs them to agree.
    const auto outcome = [&](auto task) {
        try {
            syncAwait(std::move(task));
            return std::string("answered");
        } catch (const AppwriteException& e) {
            return "status " + std::to_string(e.status()) + (e.isUnreachable() ? " unreachable" : "");
        }
    };
    const Case cases[] = {
        {"delete a document", "DELETE", documents + "/night", [&] { return outcome(client.deleteDocument("access_templates", "night")); }},
        {"get a document", "GET", documents + "/night", [&] { return outcome(client.getDocument("access_templates", "night")); }},
        {"list documents", "GET", documents, [&] { return outcome(client.listDocuments("access_templates", {})); }},
        {"update a document", "PATCH", documents + "/night",
         [&] { return outcome(client.updateDocument("access_templates", "night", Json{{"name", "Late"}})); }},
        {"create a document", "POST", documents,
         [&] { return outcome(client.createDocument("access_templates", "new1", Json{{"name", "New"}}, {})); }},
        {"the account", "GET", "/account", [&] { return outcome(client.getAccount()); }},
    };
    // Each request on a connection opened for it (a kept connection that breaks off may take
    // a write again: the dead kept connection tests).
    backend.http.setKeepAlive(false);
    // The log-in above may have left a connection open from before keep-alive was turned off. It
    // is closed and waited for, so that the first case cannot go out on it.
    backend.http.closeIdleConnections();
    ASSERT_TRUE(backend.http.waitForClosedConnections());
    for (const bool inHead : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inHead ? ", cut inside the head" : ", closed before an answer"));
            const bool read = c.method == "GET";
            // Puts night back and takes new1 away: when the answer is cut inside the head, the
            // delete and the create have been carried out, and later cases would meet a missing or
            // an already existing record.
            backend.putDocument("access_templates", "night", Json{{"name", "Night"}});
            backend.removeDocument("access_templates", "new1");
            backend.http.clearRequests();
            if (inHead)
                backend.cutNext(c.path, c.method);
            else
                backend.failNext(c.path, ScriptedAnswer::closed(), c.method);
            // The fault hits one request. A read is sent a second time and gets its answer, while
            // a write ends with the fault of its only request.
            EXPECT_EQ(c.call(), read ? "answered" : "status 0 unreachable");
            // Any late re-send would have arrived on the loop meanwhile: one more call goes out
            // and comes back after it.
            syncAwait(client.getAccount());
            std::size_t sent = 0;
            for (const RecordedRequest& r : backend.requestsTo(c.path))
                sent += r.method == c.method ? 1 : 0;
            if (read)
                EXPECT_GE(sent, 2u) << "sent again";
            else
                EXPECT_EQ(sent, 1u);
        }
    }
    // The sign-out too: sent once, and the session is forgotten here all the same.
    backend.http.clearRequests();
    // The cut comes after the backend has ended the session, so the call fails with status 0
    // although the sign-out was done. Keeping the session here would leave the client with a
    // secret that no longer works.
    backend.cutNext("/account/sessions/current", "DELETE");
    EXPECT_EQ(failure(client.deleteSession("current")).status(), 0);
    EXPECT_EQ(backend.requestsTo("/account/sessions/current").size(), 1u);
    EXPECT_FALSE(client.hasSession());
    EXPECT_EQ(backend.sessionCount(), 0u) << "the backend did sign out";
}

TEST_F(AppwriteClientTest, ADocumentOfAnotherIdIsNotTakenForTheOneAsked)
{
    // The answer is a well-formed 200, but its $id is u2 while u1 was asked for. It is treated
    // like an unreadable answer, with status 0, so that another user's policy cannot be taken for
    // this one's.
    backend.failNext("/databases/main/collections/user_access/documents/u1",
                     ScriptedAnswer::json(200, Json{{"$id", "u2"}, {"enabled", true}}));
    const AppwriteException e = failure(client.getDocument("user_access", "u1"));
    EXPECT_EQ(e.status(), 0);
    EXPECT_TRUE(e.isUnreachable());
}

TEST_F(AppwriteClientTest, EveryCallHasATimeLimitAndSessionCreationToo)
{
    // Real time, short limits: the server holds the connection open and never answers.
    AppwriteClient limited(config(Millis(200), Millis(300)), &secrets);
    // Log-in has its own limit, here 300 ms against 200 ms for other calls. Running into it leaves
    // no session behind.
    backend.failNext("/account/sessions/email", ScriptedAnswer::never());
    const AppwriteException session = failure(limited.createEmailPasswordSession("ann@example.com", "secret-pass"));
    EXPECT_EQ(session.status(), 0);
    EXPECT_TRUE(session.isUnreachable());
    EXPECT_FALSE(limited.hasSession());

    backend.failNext("/account", ScriptedAnswer::never());
    EXPECT_TRUE(failure(limited.getAccount()).isUnreachable());
    EXPECT_EQ(AppwriteClient::Config{}.sessionLimit, Millis(30000));
    EXPECT_EQ(AppwriteClient::Config{}.callLimit, Millis(10000));
}

TEST_F(AppwriteClientTest, FailuresNeverCarryThePasswordOrSession)
{
    backend.failNext("/account/sessions/email",
                     ScriptedAnswer::json(401, Json{{"message", "Invalid credentials. Please check the email and password."}}));
    // The password sent does not occur in the scripted answer, so finding it in what() could only
    // mean that the client put it there.
    const AppwriteException refused = failure(client.createEmailPasswordSession("ann@example.com", "wrong-pass-77"));
    EXPECT_EQ(refused.status(), 401);
    EXPECT_FALSE(QString::fromUtf8(refused.what()).contains("wrong-pass-77"));
    syncAwait(client.createEmailPasswordSession("ann@example.com", "secret-pass"));
    // This half needs a session first: the request that fails carries the secret in its header,
    // and the error text must not repeat it.
    backend.setDown(true);
    const AppwriteException down = failure(client.getAccount());
    EXPECT_FALSE(QString::fromUtf8(down.what()).contains(*secrets.secret));
}

TEST(AppwriteUniqueId, TimeThenMicrosecondsThenRandomHexadecimal)
{
    // Eight or more digits of seconds, five of microseconds and seven random ones, without
    // separators. Counting from the right is what makes the parts separable: the last 12 digits
    // are 5 + 7, and the rest is the time in seconds.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8,}[0-9a-f]{5}[0-9a-f]{7}$"));
    const QString a = AppwriteClient::uniqueId();
    const QString b = AppwriteClient::uniqueId();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    EXPECT_TRUE(AppwriteClient::isValidId(a)) << "fits the backend's id form";
    const qint64 seconds = a.left(a.size() - 12).toLongLong(nullptr, 16);
    EXPECT_NEAR(double(seconds), double(QDateTime::currentSecsSinceEpoch()), 5.0);
    // Five hexadecimal digits reach 1,048,575, so staying under 1,000,000 (F4240) is a narrower
    // demand than the pattern above makes.
    EXPECT_LT(a.mid(a.size() - 12, 5).toInt(nullptr, 16), 1000000) << "microseconds within the second";
}

TEST(KeychainSessionSecretStore, WithoutAKeychainTheSecretStaysInMemoryOnly)
{
    KeychainSessionSecretStore store(QStringLiteral("quorvane-test"), QStringLiteral("session:test"), Millis(5000));
    syncAwait(store.write(QStringLiteral("s3cr3t")));
    EXPECT_EQ(syncAwait(store.read()), QStringLiteral("s3cr3t"));
    // Where a keychain answers, the secret was written to it and a second store would find it, so
    // the rest does not apply. The entry is removed before the skip to leave nothing on the
    // machine.
    if (store.keychainAvailable()) {
        syncAwait(store.clear());
        GTEST_SKIP() << "a keychain answers on this machine";
    }
    // A second store with the same names stands for a restart. It finds nothing, because the first
    // one held the secret only in its own memory; clear() then empties that as well.
    KeychainSessionSecretStore restarted(QStringLiteral("quorvane-test"), QStringLiteral("session:test"), Millis(5000));
    EXPECT_EQ(syncAwait(restarted.read()), std::nullopt) << "nothing was written in the clear";
    syncAwait(store.clear());
    EXPECT_EQ(syncAwait(store.read()), std::nullopt);
}
