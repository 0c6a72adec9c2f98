#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTcpServer>

#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_http_api.h"
#include "model/bms_script/pack_request_context.h"
#include "support/loopback_http_server.h"
#include "support/pack_host_failure.h"
#include "support/sync_await.h"
#include "support/test_tls.h"

namespace {
class PackHttpApiTest : public ::testing::Test {
protected:
    static Json urlOf(const LoopbackHttpServer& at, const std::string& path = "/data")
    {
        return Json{{"url", at.baseUrl().toStdString() + path}};
    }
    Json params(const std::string& path = "/data") const { return urlOf(server, path); }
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
        {"NUL in value", with({{"headers", {{"X-Trace", std::string("a\0b", 3)}}}}), badHeader},
        {"escape in value", with({{"headers", {{"X-Trace", "a\x1b[2Jb"}}}}), badHeader},
        {"delete in value", with({{"headers", {{"X-Trace", "a\x7f"}}}}), badHeader},
        {"C1 control in value", with({{"headers", {{"X-Trace", "a\xc2\x85" "b"}}}}), badHeader},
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
    headers["x-h1"] = "a\tb"; // a tab is part of a field's value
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
    EXPECT_EQ(headers["x-multi"], "one,two") << "trailing white space dropped";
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
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::closed(); });
    Json post = params();
    post["method"] = "POST";
    post["body"] = "once";
    EXPECT_EQ(failure(post).code(), QStringLiteral("NETWORK_ERROR"));
    EXPECT_EQ(server.requests().size(), 1u) << "a connection closed before the answer is not tried again";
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

TEST_F(PackHttpApiTest, JoinsTheValuesOfRepeatedFieldsAndKeepsEachFieldAsItCame)
{
    const struct {
        const char* what;
        std::vector<std::pair<QByteArray, QByteArray>> fields;
        std::string name;
        std::string value;
    } cases[] = {
        {"repeated", {{"X-Dup", "a"}, {"X-Dup", "b "}}, "x-dup", "a,b"},
        {"names in other cases", {{"X-Dup", "a"}, {"x-dup", "b"}, {"X-DUP", "c"}}, "x-dup", "a,b,c"},
        {"one field holding a comma", {{"Cache-Control", "no-cache, no-store"}}, "cache-control", "no-cache, no-store"},
        {"a date", {{"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}}, "date", "Tue, 15 Nov 1994 08:12:31 GMT"},
        {"cookies", {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2"}}, "set-cookie", "a=1; Path=/,b=2"},
        {"repeated fields holding commas", {{"X-List", "a, b"}, {"X-List", "c, d"}}, "x-list", "a, b,c, d"},
        {"white space around a value", {{"X-Pad", " \t padded \t"}}, "x-pad", "padded"},
        {"an empty field among others", {{"X-Gap", "a"}, {"X-Gap", ""}, {"X-Gap", "b"}}, "x-gap", "a,,b"},
    };
    for (const auto& c : cases) {
        ScriptedAnswer answer;
        answer.headers = c.fields;
        server.enqueue(answer);
        const Json headers = run(params())["headers"];
        EXPECT_EQ(headers.value(c.name, Json()), c.value) << c.what;
        EXPECT_EQ(headers["content-type"], "application/json") << c.what;
    }
}

TEST_F(PackHttpApiTest, ReadsTheBodyAsTheAnswerFramesIt)
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // A head of exactly 64 KiB: status line, one long field, the length and the blank line.
    const QByteArray fill(64 * 1024 - ok.size() - 8 - 2 - 19 - 2, 'f');
    const QByteArray fullHead = ok + "X-Fill: " + fill + "\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(fullHead.size(), 64 * 1024);
    const struct {
        const char* what;
        const char* method;
        QByteArray answer;
        int status;
        std::string body;
        const char* absent = nullptr; // a field name the page does not get
    } answers[] = {
        {"a length with bytes after it", "GET", ok + "Content-Length: 5\r\n\r\nhello, and more", 200, "hello"},
        {"a length repeated alike", "GET", ok + "Content-Length: 5, 5\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"chunked with extensions and trailers", "GET",
         ok + "Transfer-Encoding: chunked\r\n\r\n5;name=\"v\"\r\nhello\r\nA ; ext\r\n, chunked!\r\n0\r\nX-Sum: 1\r\n\r\n",
         200, "hello, chunked!", "x-sum"},
        {"chunked with bare line feeds", "GET", ok + "transfer-encoding: Chunked\n\n3\nabc\n0\n\n", 200, "abc"},
        {"up to the close", "GET", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", 200,
         "until the end"},
        {"HEAD", "HEAD", ok + "Content-Length: 5\r\n\r\n", 200, ""},
        {"204", "DELETE", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, ""},
        {"304", "GET", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", 304, ""},
        {"interim answers first", "POST",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + ok
             + "Content-Length: 2\r\n\r\nok",
         200, "ok", "link"},
        {"a status line without a reason", "GET", "HTTP/1.1 201\r\nContent-Length: 0\r\n\r\n", 201, ""},
        {"a head of 64 KiB", "GET", fullHead, 200, ""},
    };
    for (const auto& a : answers) {
        server.enqueue(ScriptedAnswer::verbatim(a.answer));
        Json p = params();
        p["method"] = a.method;
        const Json reply = run(p);
        EXPECT_EQ(reply["status"], a.status) << a.what;
        EXPECT_EQ(reply["body"], a.body) << a.what;
        if (a.absent)
            EXPECT_FALSE(reply["headers"].contains(a.absent)) << a.what;
    }

    const struct {
        const char* what;
        QByteArray answer;
    } broken[] = {
        {"a body cut short of its length", ok + "Content-Length: 10\r\n\r\nshort"},
        {"a chunk cut off", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel"},
        {"no last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
        {"a chunk longer than its size", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n"},
        {"a chunk without a size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"lengths that differ", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
        {"a negative length", ok + "Content-Length: -1\r\n\r\n"},
        {"a length with a sign", ok + "Content-Length: +5\r\n\r\nhello"},
        {"another transfer coding", ok + "Transfer-Encoding: gzip\r\n\r\nxx"},
        {"chunked in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"a folded field", ok + "X-Folded: a\r\n b\r\nContent-Length: 0\r\n\r\n"},
        {"white space before the colon", ok + "X-Space : a\r\nContent-Length: 0\r\n\r\n"},
        {"a line without a colon", ok + "nonsense\r\nContent-Length: 0\r\n\r\n"},
        {"a control character in a value", ok + "X-Bell: a\x07z\r\nContent-Length: 0\r\n\r\n"},
        {"a head one byte over 64 KiB", ok + "X-Fill: f" + fill + "\r\nContent-Length: 0\r\n\r\n"},
        {"a head cut off", ok + "Content-Le"},
        {"no status line", "hello\r\n\r\n"},
        {"HTTP/2", "HTTP/2 200\r\n\r\n"},
        {"a status of two digits", "HTTP/1.1 99 Odd\r\n\r\n"},
        {"a status beyond 599", "HTTP/1.1 600 Odd\r\n\r\n"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"},
        {"nothing at all", ""},
    };
    for (const auto& b : broken) {
        server.enqueue(ScriptedAnswer::verbatim(b.answer));
        const PackHostException e = failure(params());
        EXPECT_EQ(e.code(), QStringLiteral("NETWORK_ERROR")) << b.what;
        EXPECT_EQ(e.message(), QStringLiteral("HTTP request failed.")) << b.what;
    }
}

TEST_F(PackHttpApiTest, SendsEachRequestAloneOnAConnectionOfItsOwn)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.url().port());
    const struct {
        const char* method;
        Json body;
        const char* length; // none: no Content-Length
    } cases[] = {
        {"GET", Json(), nullptr}, {"OPTIONS", Json(), nullptr}, {"DELETE", Json(), nullptr}, {"POST", Json(), "0"},
        {"PUT", "", "0"},         {"PATCH", "abc", "3"},        {"DELETE", "x", "1"},
    };
    for (const auto& c : cases) {
        Json p = params("/path?q=1");
        p["method"] = c.method;
        p["body"] = c.body;
        run(p);
        const RecordedRequest& sent = server.requests().back();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, "/path?q=1");
        EXPECT_EQ(sent.header("host"), host);
        EXPECT_EQ(sent.header("connection"), "close") << "one exchange per connection";
        EXPECT_EQ(sent.headers.count("content-length"), c.length ? 1u : 0u) << c.method << " " << c.body.dump();
        if (c.length)
            EXPECT_EQ(sent.header("content-length"), c.length);
        EXPECT_EQ(sent.headers.count("accept-encoding"), 0u) << "the body comes as the server sends it";
        expectConnectionsClose();
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));

    run(Json{{"url", server.baseUrl().toStdString()}});
    EXPECT_EQ(server.requests().back().target, "/") << "no path asks for the root";

    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    probe.close();
    LoopbackHttpServer six{QHostAddress(QHostAddress::LocalHostIPv6)};
    EXPECT_EQ(run(urlOf(six, "/v6"))["status"], 200);
    ASSERT_EQ(six.requests().size(), 1u);
    EXPECT_EQ(six.requests()[0].header("host"), "[::1]:" + QByteArray::number(six.url().port()));
}

TEST_F(PackHttpApiTest, SpeaksTlsWithAServerThatATrustedAuthorityVouchesFor)
{
    LoopbackHttpServer secure(QHostAddress(QHostAddress::LocalHost),
                              test_tls::serverConfiguration(test_tls::loopbackCertificate()));
    ScopedTrustedTestAuthority trust;
    ScriptedAnswer answer;
    answer.body = "over TLS";
    answer.headers = {{"X-Dup", "a"}, {"X-Dup", "b"}};
    secure.enqueue(answer);
    Json p = urlOf(secure, "/secure");
    p["method"] = "POST";
    p["body"] = "sealed";
    const Json reply = run(p);
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(reply["body"], "over TLS");
    EXPECT_EQ(reply["headers"]["x-dup"], "a,b");
    EXPECT_EQ(reply["url"], secure.baseUrl().toStdString() + "/secure");
    ASSERT_EQ(secure.requests().size(), 1u);
    EXPECT_EQ(secure.requests()[0].body, "sealed");

    secure.enqueue(ScriptedAnswer::verbatim("HTTP/1.0 200 OK\r\n\r\nup to the close"));
    EXPECT_EQ(run(Json{{"url", "https://localhost:" + std::to_string(secure.url().port()) + "/"}})["body"],
              "up to the close")
        << "by its host name";
    secure.enqueue(ScriptedAnswer::verbatim("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"));
    EXPECT_EQ(failure(urlOf(secure)).code(), QStringLiteral("NETWORK_ERROR")) << "a body cut short";
}

TEST_F(PackHttpApiTest, RefusesTlsServersThatNoTrustedAuthorityVouchesForThisHost)
{
    const struct {
        const char* what;
        QSslCertificate certificate;
        bool trustTestAuthority;
    } cases[] = {
        {"an authority the system does not know", test_tls::loopbackCertificate(), false},
        {"a certificate for another host", test_tls::elsewhereCertificate(), true},
        {"a self-signed certificate", test_tls::selfSignedCertificate(), true},
    };
    for (const auto& c : cases) {
        std::optional<ScopedTrustedTestAuthority> trust;
        if (c.trustTestAuthority)
            trust.emplace();
        LoopbackHttpServer secure(QHostAddress(QHostAddress::LocalHost), test_tls::serverConfiguration(c.certificate));
        const PackHostException e = failure(urlOf(secure));
        EXPECT_EQ(e.code(), QStringLiteral("NETWORK_ERROR")) << c.what;
        EXPECT_EQ(e.message(), QStringLiteral("HTTP request failed.")) << c.what;
        EXPECT_TRUE(secure.requests().empty()) << c.what << ": nothing is sent before the server is verified";
    }
}
