// The cloud configuration client against a real loopback service: what it sends, how it
// reads the replies, how every failure becomes a code, the size cap and the download checks.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "appwrite/appwrite_exception.h"
#include "model/bms_model/bms_config_context.h"
#include "model/cloud_config/cloud_config_exception.h"
#include "model/cloud_config/cloud_config_service.h"
#include "support/loopback_cloud_config_server.h"
#include "support/sync_await.h"
#include "support/test_config_context.h"

namespace {
// The digit 3 occurs once, in boardType. The download test swaps it for 4 to get a body of the
// same length with another digest.
const QByteArray kXml = "<data><board><boardType>3</boardType></board><config/></data>";

// The user id is part of the token, which lets the server name the uploader and decide who may
// delete. The coroutine reads userId from the closure, so the provider has to live as long as a
// call on it; this one finishes without suspending.
CloudConfigService::JwtProvider jwtOf(QString userId)
{
    return [userId]() -> QCoro::Task<QString> { co_return QStringLiteral("jwt-for-") + userId; };
}

BmsConfigContext device() { return testConfigContext(); }

// Runs the task to its end and reduces the outcome to one text that a table can compare. Format
// errors are a separate type and get a marker of their own, and success gives another, with the
// value dropped. Exceptions of other types pass through and fail the test.
template<typename T>
QString codeOf(QCoro::Task<T> task)
{
    try {
        syncAwait(std::move(task));
    } catch (const CloudConfigException& e) {
        return e.code();
    } catch (const CloudConfigFormatError&) {
        return QStringLiteral("<format>");
    }
    return QStringLiteral("<none>");
}

class CloudConfigServiceTest : public ::testing::Test {
protected:
    // Only a null base selects the loopback server. Testing isNull and not isEmpty lets a table
    // hand an empty address to the service. The short limit used by one test is passed in here as
    // well.
    std::unique_ptr<CloudConfigService> make(QString base = {}, CloudConfigService::JwtProvider jwt = jwtOf("u1"),
                                             Millis limit = CloudConfigService::kRequestLimit)
    {
        return std::make_unique<CloudConfigService>(CloudConfigService::Dependencies{
            .baseUrl = base.isNull() ? server.baseUrl() : base, .jwt = std::move(jwt), .http = nullptr,
            .requestLimit = limit});
    }
    // Puts an entry straight into the server, without an HTTP request, so it does not add to the
    // request count. It then looks the entry up by id to return it with the fields the server
    // filled in, such as the digest that download compares.
    CloudConfigEntry stored(const QByteArray& xml = kXml)
    {
        const QString id = server.putEntry(Json{{"remark", "r"}}, xml);
        for (const Json& e : server.entries())
            if (e["id"] == id.toStdString())
                return CloudConfigEntry::fromJson(e);
        throw std::logic_error("no entry");
    }
    LoopbackCloudConfigServer server;
};
} // namespace

TEST_F(CloudConfigServiceTest, OnlyAnHttpsAddressWithoutExtrasIsConfiguredAndAnUnconfiguredOneSendsNothing)
{
    // Plain http is accepted for the loopback address only. A user name, a query or a fragment
    // rules an address out, while a base path and trailing slashes do not.
    const struct {
        const char* url;
        bool configured;
    } cases[] = {
        {"https://configs.example.com", true},      {"https://configs.example.com///", true},
        {"https://configs.example.com/base/", true}, {"http://configs.example.com", false},
        {"https://user:pw@configs.example.com", false}, {"https://configs.example.com?a=1", false},
        {"https://configs.example.com#top", false}, {"not a url", false},
        {"", false},                                {"http://127.0.0.1:9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make(QString::fromLatin1(c.url))->configured(), c.configured) << c.url;

    // A well-formed address that is refused for its scheme. Both calls must stop before anything
    // is sent, whatever their arguments are.
    auto service = make(QStringLiteral("http://configs.example.com"));
    EXPECT_EQ(codeOf(service->list({}, std::nullopt, false, std::nullopt)), "not_configured");
    EXPECT_EQ(codeOf(service->download(stored(), {})), "not_configured");
    EXPECT_EQ(server.requestCount(), 0u);

    // Trailing slashes are dropped before the path is added.
    auto slashed = make(server.baseUrl() + QStringLiteral("//"));
    // The base ends in two slashes here. If they were kept, the path would become ///v1/models and
    // the lookup below would find no request.
    syncAwait(slashed->models({}, std::nullopt));
    ASSERT_EQ(server.requestsTo("/v1/models").size(), 1u);
}

TEST_F(CloudConfigServiceTest, ListSendsItsFilterAndTokenReadsEntriesAndHandsTheCursorBack)
{
    // One entry per page and two entries force a second page, so the first reply has to carry a
    // cursor and the second must not.
    server.setPageSize(1);
    // The space and the slash in the model show the encoding: M 1/x must be sent as M%201%2Fx, or
    // the slash and the space would stand bare in the query.
    server.putEntry(Json{{"id", "a"}, {"model", "M 1/x"}}, kXml);
    // An explicit null in deletedBy has to be read as no name, not as a malformed entry.
    server.putEntry(Json{{"id", "b"}, {"model", "M 1/x"}, {"deletedBy", nullptr}}, kXml);
    auto service = make();
    const CloudConfigPage first = syncAwait(service->list({}, std::nullopt, true, QStringLiteral("M 1/x")));
    ASSERT_EQ(first.items.size(), 1u);
    EXPECT_EQ(first.items[0].id, "a");
    EXPECT_FALSE(first.items[0].canDelete); // uploaded by someone else
    ASSERT_TRUE(first.cursor);
    const CloudConfigPage second = syncAwait(service->list({}, first.cursor, false, std::nullopt));
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_FALSE(second.items[0].deletedByName);
    EXPECT_FALSE(second.cursor);

    const auto requests = server.requestsTo("/v1/configs");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/configs?model=M%201%2Fx&includeDeleted=true");
    // A false flag and an absent model are left out of the query, so the cursor stands alone. It
    // is percent-encoded because the client treats it as opaque text.
    EXPECT_EQ(requests[1].target, "/v1/configs?cursor=" + QUrl::toPercentEncoding(*first.cursor));
    EXPECT_EQ(requests[0].header("authorization"), "Bearer jwt-for-u1");
    EXPECT_EQ(requests[0].header("accept"), "application/json, application/xml");
}

TEST_F(CloudConfigServiceTest, UploadSendsTheDeviceIdentityXmlAndRemarkInOrder)
{
    auto service = make();
    // The remark is not plain ASCII, so getting it back unchanged covers the text encoding in both
    // directions.
    const CloudConfigEntry entry = syncAwait(service->upload(device(), kXml, QStringLiteral("备注 ok"), {}));
    EXPECT_EQ(entry.remark, "备注 ok");
    EXPECT_EQ(entry.uploaderUserId, "u1");
    EXPECT_TRUE(entry.canDelete);
    const auto posts = server.requestsTo("/v1/configs");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("content-type"), "application/json; charset=utf-8");
    std::vector<std::string> keys;
    // The body is parsed once and kept, so that begin() and end() belong to the same object.
    const Json body = posts[0].json();
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    // The keys are compared in the order they were sent, with the device identity before the XML
    // and the remark.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "serialNumber", "boardType", "hardwareVersion",
                                              "softwareVersion", "xml", "remark"}));
    EXPECT_TRUE(posts[0].json()["boardType"].is_number());
    EXPECT_EQ(posts[0].json()["xml"], kXml.toStdString());
}

TEST_F(CloudConfigServiceTest, RefusedStatusesBecomeTheirCodesOrTheServicesOwn)
{
    // A text code in the body wins over the status: 409 with name_taken gives name_taken, and an
    // empty 409 gives conflict. A body that is no JSON, has no code or has a number as code falls
    // back to the status. Control characters are removed from a code but printable ones stay, so
    // the escape sequence leaves [31m behind. The null entry stands for the code of 300
    // characters, which is cut to kMaxCodeLength.
    const struct {
        int status;
        QByteArray body;
        const char* code;
    } cases[] = {
        {409, R"({"code":"name_taken"})", "name_taken"},
        {409, "", "conflict"},
        {302, "", "service_unavailable"},
        {401, "", "unauthorized"},
        {403, "{}", "forbidden"},
        {404, "not json", "not_found"},
        {413, "", "xml_too_large"},
        {422, R"({"code":7})", "invalid_config"},
        {500, "", "service_unavailable"},
        {503, R"({"code":"maint\u0001enance\u001b[31m"})", "maintenance[31m"},
        {400, R"({"code":")" + QByteArray(300, 'x') + R"("})", nullptr},
    };
    auto service = make();
    for (const auto& c : cases) {
        ScriptedAnswer answer{c.status, c.body, "application/json"};
        // The redirect needs a target, otherwise a client that follows redirects would have
        // nothing to follow and the case would prove nothing.
        if (c.status == 302)
            answer.headers.emplace_back("Location", "https://elsewhere.example.com/");
        server.failNext("/v1/configs", answer);
        const QString code = codeOf(service->list({}, std::nullopt, false, std::nullopt));
        if (c.code)
            EXPECT_EQ(code, c.code) << c.status << " " << c.body.toStdString();
        else
            EXPECT_EQ(code, QString(CloudConfigService::kMaxCodeLength, QLatin1Char('x')));
    }
    // One request per case also means that the error statuses, 500 and 503 included, are not tried
    // again.
    EXPECT_EQ(server.requestsTo("/v1/configs").size(), std::size(cases)); // the redirect was not followed
}

TEST_F(CloudConfigServiceTest, LostExchangesReportAnUnconfirmedUploadAndOtherwiseNetwork)
{
    // The loopback server runs in real time, so a limit of 400 ms keeps the answers that never
    // come from holding up the test.
    auto service = make({}, jwtOf("u1"), Millis(400));
    // Once an upload has been sent, a lost reply leaves open whether it was stored, so it gets a
    // code of its own. A lost list changes nothing and is plain network trouble.
    server.failNext("/v1/configs", ScriptedAnswer::never(), "POST");
    EXPECT_EQ(codeOf(service->upload(device(), kXml, QStringLiteral("r"), {})), "upload_unconfirmed");
    server.failNext("/v1/configs", ScriptedAnswer::never());
    EXPECT_EQ(codeOf(service->list({}, std::nullopt, false, std::nullopt)), "network");
    // The HTTP stack tries once more on a fresh connection when a kept one closes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Two closed answers are queued per path. With one, the second try would reach the normal
        // handler and the call would succeed.
        server.failNext("/v1/configs", ScriptedAnswer::closed(), "POST");
        server.failNext("/v1/models", ScriptedAnswer::closed());
    }
    EXPECT_EQ(codeOf(service->upload(device(), kXml, QStringLiteral("r"), {})), "upload_unconfirmed");
    EXPECT_EQ(codeOf(service->models({}, std::nullopt)), "network");
    // A reply that breaks off in its body.
    ScriptedAnswer cut = ScriptedAnswer::json(200, Json{{"models", Json::array({"A", "B"})}, {"cursor", nullptr}});
    // Five bytes are less than the JSON needs. The broken transfer must be reported as network and
    // not as a format error in what did arrive.
    cut.cutAfterBytes = 5;
    server.failNext("/v1/models", cut);
    EXPECT_EQ(codeOf(service->models({}, std::nullopt)), "network");
    // The server stored none of these uploads, so upload_unconfirmed means that the outcome is
    // unknown, not that an entry exists.
    EXPECT_TRUE(server.entries().empty());
}

TEST_F(CloudConfigServiceTest, AReplyOverTwoMebibytesIsRefusedEvenWithStatus200)
{
    auto service = make();
    // One byte over the cap. The body is only spaces and would not parse, so getting
    // response_too_large shows that the size is judged before the content.
    server.failNext("/v1/configs", ScriptedAnswer{200, QByteArray(CloudConfigService::kMaxResponseBytes + 1, ' '), "application/json"});
    EXPECT_EQ(codeOf(service->list({}, std::nullopt, false, std::nullopt)), "response_too_large");
    // Just at the cap it is read (and then is no list).
    server.failNext("/v1/configs", ScriptedAnswer{200, QByteArray(CloudConfigService::kMaxResponseBytes, ' '), "application/json"});
    EXPECT_EQ(codeOf(service->list({}, std::nullopt, false, std::nullopt)), "<format>");
}

TEST_F(CloudConfigServiceTest, MalformedSuccessRepliesAreFormatErrors)
{
    auto service = make();
    // These cover a wrong top-level type, items that are no array, a numeric cursor, a cursor key
    // that is missing instead of null, an entry without its fields, boardType as text and an
    // upload time that is no date. One bad entry fails the whole page; it is not skipped.
    const QByteArray bodies[] = {
        "[]", "{\"items\":{}}", "{\"items\":[],\"cursor\":5}", "{\"items\":[]}",
        R"({"items":[{"id":"a"}],"cursor":null})",
        R"({"items":[{"id":"a","model":"M","serialNumber":"s","boardType":"3","hardwareVersion":"","softwareVersion":"","remark":"","uploadedAt":"2026-01-01T00:00:00Z","uploader":{"userId":"u","name":"n"},"sha256":"","sizeBytes":1,"deleted":false}],"cursor":null})",
        R"({"items":[{"id":"a","model":"M","serialNumber":"s","boardType":3,"hardwareVersion":"","softwareVersion":"","remark":"","uploadedAt":"yesterday","uploader":{"userId":"u","name":"n"},"sha256":"","sizeBytes":1,"deleted":false}],"cursor":null})",
    };
    for (const QByteArray& body : bodies) {
        server.failNext("/v1/configs", ScriptedAnswer{200, body, "application/json"});
        EXPECT_EQ(codeOf(service->list({}, std::nullopt, false, std::nullopt)), "<format>") << body.toStdString();
    }
}

TEST_F(CloudConfigServiceTest, AFailingCheckOrTokenSendsNothing)
{
    auto service = make();
    // The check throws the service's own exception type, and its code has to reach the caller
    // unchanged.
    const CloudConfigService::Verify refuse = [] { throw CloudConfigException(QStringLiteral("context_changed")); };
    EXPECT_EQ(codeOf(service->upload(device(), kXml, QStringLiteral("r"), refuse)), "context_changed");
    const auto tokenRefused = [](int status) -> CloudConfigService::JwtProvider {
        return [status]() -> QCoro::Task<QString> {
            throw AppwriteException(status, QStringLiteral("Signed-in account required"));
            // Never reached, but a co_return makes this lambda a coroutine. Without it the
            // exception would leave the call itself instead of arriving when the token is awaited.
            co_return QString();
        };
    };
    // The temporary service lives until the end of the full expression, and codeOf finishes the
    // task within it. A status of 401 from the token provider becomes unauthorized, and below a
    // status of 0 becomes network.
    EXPECT_EQ(codeOf(make({}, tokenRefused(401))->list({}, std::nullopt, false, std::nullopt)), "unauthorized");
    EXPECT_EQ(codeOf(make({}, tokenRefused(0))->models({}, std::nullopt)), "network");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CloudConfigServiceTest, DownloadChecksSizeAndBothDigests)
{
    auto service = make();
    const CloudConfigEntry entry = stored();
    EXPECT_EQ(syncAwait(service->download(entry, {})), kXml);
    // toHex gives lower-case digits, the form the digest comparison expects.
    const QByteArray digest = QCryptographicHash::hash(kXml, QCryptographicHash::Sha256).toHex();
    // Builds a successful reply in which the body and the digest header can be chosen separately,
    // so that a case can spoil one of them and keep the other right.
    const auto answer = [&](QByteArray body, std::optional<QByteArray> header) {
        ScriptedAnswer a{200, std::move(body), "application/xml"};
        if (header)
            a.headers.emplace_back("x-config-sha256", *header);
        return a;
    };
    // The header is compared exactly, so upper-case digits are refused although they name the same
    // digest. In the last two cases the header matches the entry, so the mismatch has to be found
    // in the received body itself. The changed digit keeps the size, which leaves only the digest
    // to catch it.
    const struct {
        const char* what;
        ScriptedAnswer answer;
    } refused[] = {
        {"no digest header", answer(kXml, std::nullopt)},
        {"upper-case header", answer(kXml, digest.toUpper())},
        {"another body of the same size", answer(QByteArray(kXml).replace("3", "4"), digest)},
        {"a longer body", answer(kXml + " ", digest)},
    };
    for (const auto& c : refused) {
        server.failNext("/v1/configs/", c.answer);
        EXPECT_EQ(codeOf(service->download(entry, {})), "hash_mismatch") << c.what;
    }
    CloudConfigEntry upper = entry;
    // No reply is scripted here, so the server sends the right body and header. The entry's own
    // digest is the only thing altered, and it too is compared case by case.
    upper.sha256 = upper.sha256.toUpper();
    EXPECT_EQ(codeOf(service->download(upper, {})), "hash_mismatch");
}

TEST_F(CloudConfigServiceTest, MarkDeletedEncodesModelAndIdAsOneComponentEach)
{
    // Both parts contain a slash. Unencoded they would split into four path segments, M, 1, id 1
    // and 2, and address something else.
    const QString id = server.putEntry(Json{{"id", "id 1/2"}, {"model", "M/1"}}, kXml);
    auto service = make();
    CloudConfigEntry entry = CloudConfigEntry::fromJson(server.entries().front());
    syncAwait(service->markDeleted(entry, {}));
    // Counts every request the server received, so marking an entry takes a single call with no
    // lookup before it.
    ASSERT_EQ(server.http.requests().size(), 1u);
    EXPECT_EQ(server.http.requests()[0].target, "/v1/configs/M%2F1/id%201%2F2");
    // The entry is still listed afterwards with its flag set, so the call marks it and does not
    // remove it.
    EXPECT_TRUE(server.entries().front()["deleted"].get<bool>());
    EXPECT_EQ(id, "id 1/2");
}
