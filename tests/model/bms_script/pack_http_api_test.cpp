#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "support/loopback_http_server.h"
#include "support/pack_host_failure.h"
#include "support/sync_await.h"

namespace {
class PackHttpApiTest : public ::testing::Test {
protected:
    Json params(const std::string& path = "/data") const
    {
        return Json{{"url", server.baseUrl().toStdString() + path}};
    }
    Json run(Json request) { return syncAwait(api.request(std::move(request), context)); }
    PackHostException failure(Json request)
    {
        try {
            run(std::move(request));
        } catch (const PackHostException& e) {
            return e;
        }
        ADD_FAILURE() << "the request did not fail";
        return PackHostException(QString(), QString());
    }
    // Runs the request until the server has it, then lets act() interrupt it.
    PackHostException interrupted(Json request, const std::function<void()>& act)
    {
        server.enqueue(ScriptedAnswer::never());
        test_detail::Outcome<Json> outcome;
        auto wrapper = test_detail::capture(api.request(std::move(request), context), &outcome);
        processEventsUntil([this] { return !server.requests().empty(); }, QDeadlineTimer(10000));
        EXPECT_EQ(server.requests().size(), 1u);
        act();
        processEventsUntil([&outcome] { return outcome.done; }, QDeadlineTimer(10000));
        return packHostFailureOf(outcome);
    }
    void expectConnectionsClose()
    {
        processEventsUntil([this] { return server.openConnections() == 0; }, QDeadlineTimer(10000));
        EXPECT_EQ(server.openConnections(), 0) << "the exchange was not aborted";
    }

    LoopbackHttpServer server;
    PackHttpApi api;
    PackRequestContext context{QStringLiteral("session-1")};
};
} // namespace

TEST_F(PackHttpApiTest, RefusesRequestsOutsideTheRulesWithoutSendingThem)
{
    const std::string base = server.baseUrl().toStdString();
    const std::string badUrl = "url must be an HTTP(S) URL without credentials.";
    const std::string badHeader = "Invalid HTTP header.";
    const std::string badBody = "body must be a string of at most 256 KiB.";
    const auto with = [&](Json extra) {
        Json p = params();
        for (auto& [key, value] : extra.items())
            p[key] = value;
        return p;
    };
    const struct {
        const char* what;
        Json request;
        std::string message;
    } cases[] = {
        {"zero time-out", with({{"timeoutMs", 0}}), "timeoutMs must be an integer from 1 to 30000."},
        {"long time-out", with({{"timeoutMs", 30001}}), "timeoutMs must be an integer from 1 to 30000."},
        {"no url", Json::object(), badUrl},
        {"url not a text", Json{{"url", 5}}, badUrl},
        {"ftp", Json{{"url", "ftp://127.0.0.1/file"}}, badUrl},
        {"credentials", Json{{"url", "http://user:secret@127.0.0.1/"}}, badUrl},
        {"user only", Json{{"url", "https://user@example.com/"}}, badUrl},
        {"empty host", Json{{"url", "https:///path"}}, badUrl},
        {"relative", Json{{"url", "/data"}}, badUrl},
        {"url too long", Json{{"url", "https://example.com/" + std::string(8192 - 20 + 1, 'a')}}, badUrl},
        {"lower-case method", with({{"method", "get"}}), "Unsupported HTTP method."},
        {"unknown method", with({{"method", "TRACE"}}), "Unsupported HTTP method."},
        {"method not a text", with({{"method", 1}}), "Unsupported HTTP method."},
        {"headers a list", with({{"headers", Json::array()}}), "headers must be an object with at most 32 entries."},
        {"33 headers", with({{"headers", [] {
              Json h = Json::object();
              for (int i = 0; i < 33; ++i)
                  h["x-h" + std::to_string(i)] = "v";
              return h;
          }()}}),
         "headers must be an object with at most 32 entries."},
        {"Content-Length", with({{"headers", {{"Content-Length", "3"}}}}), badHeader},
        {"HOST", with({{"headers", {{"HOST", "example.com"}}}}), badHeader},
        {"connection", with({{"headers", {{"connection", "close"}}}}), badHeader},
        {"Transfer-Encoding", with({{"headers", {{"Transfer-Encoding", "chunked"}}}}), badHeader},
        {"upgrade", with({{"headers", {{"Upgrade", "websocket"}}}}), badHeader},
        {"empty name", with({{"headers", {{"", "v"}}}}), badHeader},
        {"name with a space", with({{"headers", {{"X Trace", "v"}}}}), badHeader},
        {"name with a colon", with({{"headers", {{"X:Trace", "v"}}}}), badHeader},
        {"line feed in value", with({{"headers", {{"X-Trace", "a\nInjected: 1"}}}}), badHeader},
        {"carriage return in value", with({{"headers", {{"X-Trace", "a\rb"}}}}), badHeader},
        {"value too long", with({{"headers", {{"X-Trace", std::string(8193, 'v')}}}}), badHeader},
        {"value not a text", with({{"headers", {{"X-Trace", 7}}}}), badHeader},
        {"body too large", with({{"method", "POST"}, {"body", std::string(262145, 'b')}}), badBody},
        {"body too large in UTF-8", with({{"method", "PUT"}, {"body", std::string(262143, 'b') + "\xC3\xA9"}}),
         badBody},
        {"body not a text", with({{"method", "POST"}, {"body", Json{{"a", 1}}}}), badBody},
        {"body with GET", with({{"body", "x"}}), "GET and HEAD do not accept a body."},
        {"empty body with HEAD", with({{"method", "HEAD"}, {"body", ""}}), "GET and HEAD do not accept a body."},
    };
    for (const auto& c : cases) {
        const PackHostException e = failure(c.request);
        EXPECT_EQ(e.code(), QStringLiteral("INVALID_ARGUMENT")) << c.what;
        EXPECT_EQ(e.message().toStdString(), c.message) << c.what;
    }
    EXPECT_TRUE(server.requests().empty());

    context.cancel();
    const PackHostException ended = failure(params());
    EXPECT_EQ(ended.code(), QStringLiteral("SESSION_EXPIRED"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PackHttpApiTest, AcceptsRequestsAtTheLimitsAndGivesTheBodyItsCharset)
{
    Json p = params();
    p["method"] = "POST";
    p["body"] = std::string(262142, 'b') + "\xC3\xA9"; // 262144 bytes
    Json headers = Json::object();
    for (int i = 0; i < 32; ++i)
        headers["x-h" + std::to_string(i)] = i == 0 ? std::string(8192, 'v') : "v";
    p["headers"] = headers;
    const std::string url = p["url"].get<std::string>() + "?q=";
    p["url"] = url + std::string(8192 - url.size(), 'u');
    const PackHttpApi::Request accepted = PackHttpApi::validated(p);
    EXPECT_EQ(accepted.url.toString().size(), 8192);
    EXPECT_EQ(accepted.body->size(), 262144);
    EXPECT_EQ(accepted.timeout, Millis(15000));
    EXPECT_EQ(accepted.method, "POST");

    const struct {
        Json contentType; // null: none given
        QByteArray sent;
    } types[] = {
        {Json(), "text/plain; charset=utf-8"},
        {"application/json", "application/json"},
        {"text/csv", "text/csv; charset=utf-8"},
        {"Text/HTML; q=1", "Text/HTML; q=1; charset=utf-8"},
        {"application/xml", "application/xml; charset=utf-8"},
        {"application/xml-dtd", "application/xml-dtd; charset=utf-8"},
        {"application/atom+xml", "application/atom+xml; charset=utf-8"},
        {"text/plain; Charset=latin1", "text/plain; Charset=latin1"},
    };
    for (const auto& t : types) {
        Json q = params();
        q["method"] = "PATCH";
        q["body"] = "x";
        if (!t.contentType.is_null())
            q["headers"] = Json{{"Content-Type", t.contentType}};
        QByteArray sent;
        for (const auto& [name, value] : PackHttpApi::validated(q).headers) {
            if (name.compare("content-type", Qt::CaseInsensitive) == 0)
                sent = value;
        }
        EXPECT_EQ(sent, t.sent) << t.contentType.dump();
    }
    Json noBody = params();
    noBody["method"] = "DELETE";
    EXPECT_TRUE(PackHttpApi::validated(noBody).headers.empty()) << "no body, no content type";
    // Any host over plain HTTP too: packs talk to the user's own services and lab devices.
    EXPECT_EQ(PackHttpApi::validated(Json{{"url", "http://192.168.1.20:8080/results"}}).url.host(),
              QStringLiteral("192.168.1.20"));
}

TEST_F(PackHttpApiTest, ExchangesWithTheServerAndReportsItsAnswer)
{
    ScriptedAnswer answer;
    answer.status = 201;
    answer.body = QByteArray("caf\xC3\xA9 \xFF end");
    answer.contentType = "text/plain";
    answer.headers = {{"X-Multi", "one  "}, {"x-multi", "two"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
                      {"Cache-Control", "no-cache, no-store"}};
    server.enqueue(answer);

    Json p = params("/report?run=7");
    p["method"] = "POST";
    p["body"] = "r\xC3\xA9sultat";
    p["headers"] = Json{{"X-Trace", std::string(8192, 't')}, {"Accept", "text/plain"}};
    p["timeoutMs"] = 5000;
    const Json reply = run(p);

    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest& sent = server.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/report?run=7");
    EXPECT_EQ(sent.body, QByteArray("r\xC3\xA9sultat"));
    EXPECT_EQ(sent.header("x-trace"), QByteArray(8192, 't'));
    EXPECT_EQ(sent.header("accept"), "text/plain");
    EXPECT_EQ(sent.header("content-type"), "text/plain; charset=utf-8");

    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "ok", "headers", "body", "url"}));
    EXPECT_EQ(reply["status"], 201);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["body"], "caf\xC3\xA9 \xEF\xBF\xBD end") << "invalid bytes become the replacement character";
    EXPECT_EQ(reply["url"], server.baseUrl().toStdString() + "/report?run=7");
    const Json& headers = reply["headers"];
    EXPECT_EQ(headers["content-type"], "text/plain");
    EXPECT_EQ(headers["content-length"], std::to_string(answer.body.size()));
    EXPECT_EQ(headers["set-cookie"], "a=1,b=2");
    // Qt Network hands repeated fields over joined with ", ", which cannot be told from one
    // field that holds ", " itself: both stay as they came. Cookies, which it joins with
    // line feeds, are joined here.
    EXPECT_EQ(headers["x-multi"], "one, two") << "trailing white space dropped";
    EXPECT_EQ(headers["cache-control"], "no-cache, no-store");

    ScriptedAnswer missing = ScriptedAnswer::json(404, Json{{"error", "gone"}});
    server.enqueue(missing);
    const Json notFound = run(params("/missing"));
    EXPECT_EQ(notFound["status"], 404);
    EXPECT_EQ(notFound["ok"], false) << "an error status is an answer, not a failure";
    EXPECT_EQ(notFound["body"], R"({"error":"gone"})");
}

TEST_F(PackHttpApiTest, HandsRedirectsBackWithoutFollowingThem)
{
    ScriptedAnswer moved;
    moved.status = 302;
    moved.body = "moved";
    moved.headers = {{"Location", (server.baseUrl() + QStringLiteral("/elsewhere")).toUtf8()}};
    server.enqueue(moved);

    const Json reply = run(params("/start"));
    EXPECT_EQ(reply["status"], 302);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["headers"]["location"], server.baseUrl().toStdString() + "/elsewhere");
    EXPECT_EQ(reply["body"], "moved");
    EXPECT_EQ(reply["url"], server.baseUrl().toStdString() + "/start");
    EXPECT_EQ(server.requests().size(), 1u) << "no second request is made";
}

TEST_F(PackHttpApiTest, ReadsAnswersUpToOneMebibyte)
{
    ScriptedAnswer full;
    full.body = QByteArray(1048576, 'a');
    full.chunked = true;
    server.enqueue(full);
    EXPECT_EQ(run(params())["body"].get_ref<const std::string&>().size(), 1048576u);

    ScriptedAnswer over = full;
    over.body += 'a';
    server.enqueue(over);
    PackHostException e = failure(params());
    EXPECT_EQ(e.code(), QStringLiteral("RESPONSE_TOO_LARGE")) << "counted while it arrives";
    EXPECT_EQ(e.message(), QStringLiteral("Response exceeds 1 MiB."));

    ScriptedAnswer declared;
    declared.body = "short";
    declared.declaredLength = 1048577;
    server.enqueue(declared);
    e = failure(params());
    EXPECT_EQ(e.code(), QStringLiteral("RESPONSE_TOO_LARGE")) << "refused on its declared length";

    // A HEAD answer declares the size of a body it never sends.
    ScriptedAnswer head;
    head.body = "";
    head.declaredLength = 5 * 1048576;
    server.enqueue(head);
    Json p = params();
    p["method"] = "HEAD";
    const Json reply = run(p);
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(reply["body"], "");
    EXPECT_EQ(server.requests().back().method, "HEAD");
}

TEST_F(PackHttpApiTest, ReportsFailedExchangesAndTheTimeOut)
{
    // Qt sends a request once more when the connection closes before an answer.
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::closed(); });
    EXPECT_EQ(failure(params()).code(), QStringLiteral("NETWORK_ERROR"));
    server.setHandler({});

    ScriptedAnswer cut;
    cut.body = QByteArray(4000, 'c');
    cut.cutAfterBytes = 100;
    server.enqueue(cut);
    const PackHostException broken = failure(params());
    EXPECT_EQ(broken.code(), QStringLiteral("NETWORK_ERROR")) << "a body that broke off";
    EXPECT_EQ(broken.message(), QStringLiteral("HTTP request failed."));

    QUrl refused;
    {
        LoopbackHttpServer gone;
        refused = gone.url();
    }
    EXPECT_EQ(failure(Json{{"url", refused.toString().toStdString()}}).code(), QStringLiteral("NETWORK_ERROR"));

    server.enqueue(ScriptedAnswer::never());
    Json p = params();
    p["timeoutMs"] = 200;
    const PackHostException late = failure(p);
    EXPECT_EQ(late.code(), QStringLiteral("TIMEOUT"));
    EXPECT_EQ(late.message(), QStringLiteral("HTTP request timed out."));
    expectConnectionsClose();
}

TEST_F(PackHttpApiTest, EndingTheSessionAbortsTheExchange)
{
    const PackHostException ended = interrupted(params(), [this] { context.cancel(); });
    EXPECT_EQ(ended.code(), QStringLiteral("SESSION_EXPIRED"));
    EXPECT_EQ(ended.message(), QStringLiteral("Pack session has ended."));
    expectConnectionsClose();

    PackRequestContext other(QStringLiteral("session-2"));
    context = other;
    const PackHostException stopped = interrupted(params(), [&] {
        other.cancel(PackHostException(QStringLiteral("CANCELLED"), QStringLiteral("Stopped by the test.")));
    });
    EXPECT_EQ(stopped.code(), QStringLiteral("CANCELLED")) << "the canceller's error";
    expectConnectionsClose();
}
