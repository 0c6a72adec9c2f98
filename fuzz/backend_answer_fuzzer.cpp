// The account backend's answers: the client's decoding of a real HTTP answer from a
// loopback server (status, body, session cookie), and the access records made of the
// documents. Beyond "no crash": every failure is an AppwriteException, with the answer's
// status for a refusal and 0 for a success that cannot be read; what a call returns has
// the form it promises (a valid account id, a JWT, documents with ids, the document asked
// for); a template or policy that parses writes back to the same record; normalised lists
// hold no empty, padded or repeated entry; a directory entry is only for a record that
// only its user may read.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "appwrite/access_record.h"
#include "appwrite/access_template.h"
#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/directory_user.h"
#include "appwrite/user_access_policy.h"
#include "fuzz_support.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"

namespace {
bool normalised(const QStringList& list)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].isEmpty() || list[i] != list[i].trimmed() || list.indexOf(list[i]) != i)
            return false;
    return true;
}

void checkRecord(const Json& document)
{
    const std::optional<AccessRecord> record = AccessRecord::fromDocument(document);
    if (!record)
        return;
    fuzz::require(!record->id.isEmpty(), "a record has an id");
    for (auto it = record->data.begin(); it != record->data.end(); ++it)
        fuzz::require(!it.key().starts_with('$'), "a record's data holds no backend member");
    if (record->data.contains("allow_features")) {
        if (const auto list = accessStrings(record->data["allow_features"])) {
            fuzz::require(normalised(*list), "an access list is normalised");
            fuzz::require(accessStrings(accessStringsJson(*list)) == list, "a normalised list stays as it is");
        }
    }

    std::optional<AccessTemplate> bound;
    try {
        bound = AccessTemplate::fromData(record->id, record->data);
        fuzz::require(normalised(bound->features()) && normalised(bound->blePrefixes()), "a template's lists are normalised");
        const AccessTemplate again = AccessTemplate::fromData(record->id, bound->toData());
        fuzz::require(again.name() == bound->name() && again.features() == bound->features()
                          && again.blePrefixes() == bound->blePrefixes(),
                      "a template writes back to itself");
    } catch (const AccessFormatError&) {
    }
    try {
        const UserAccessPolicy policy = UserAccessPolicy::fromData(record->id, record->data);
        const UserAccessPolicy again = UserAccessPolicy::fromData(record->id, policy.toData());
        fuzz::require(again.toData() == policy.toData(), "a policy writes back to itself");
        try {
            const EffectiveAccess access = policy.resolve(bound && bound->id() == policy.templateId() ? &*bound : nullptr);
            fuzz::require(normalised(access.features) && normalised(access.blePrefixes), "resolved access is normalised");
            if (!policy.enabled())
                fuzz::require(access.features.isEmpty() && access.blePrefixes.isEmpty(), "a disabled policy gives nothing");
        } catch (const AccessFormatError&) {
            fuzz::require(!policy.templateId().isEmpty(), "only a bound template can be missing");
        }
    } catch (const AccessFormatError&) {
    }
    if (const auto user = DirectoryUser::fromRecord(*record)) {
        fuzz::require(AppwriteClient::isValidId(user->userId), "a directory user has a valid id");
        fuzz::require(record->permissions.contains(AppwriteClient::readPermission(user->userId)),
                      "only its user may read a directory record");
    }
}

LoopbackHttpServer& server()
{
    static LoopbackHttpServer* const instance = new LoopbackHttpServer();
    return *instance;
}

void checkAnswer(FuzzedDataProvider& input)
{
    static const int kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 429, 500, 503};
    const int call = input.ConsumeIntegralInRange<int>(0, 4);
    ScriptedAnswer answer;
    // A field value holding a control character makes the whole answer malformed: the
    // client then reports it as not reached, with status 0, whatever its status line said.
    bool malformedHead = false;
    answer.status = input.ConsumeBool() ? input.PickValueInArray(kStatuses) : input.ConsumeIntegralInRange<int>(200, 599);
    if (input.ConsumeBool())
    {
        // One header line: no line break inside it.
        QByteArray cookie = QByteArray::fromStdString(input.ConsumeRandomLengthString(60));
        cookie.replace('\r', ' ').replace('\n', ' ');
        malformedHead = std::any_of(cookie.begin(), cookie.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\t') || u == 0x7F;
        });
        answer.headers.emplace_back("Set-Cookie", cookie);
    }
    const std::string body = input.ConsumeRemainingBytesAsString();
    // No body with the statuses that have none: on the kept-alive connection it would be
    // read as the next answer.
    if (answer.status != 204 && answer.status != 304)
        answer.body = QByteArray::fromStdString(body);
    else
        answer.body.clear();
    server().enqueue(answer);

    // One client for the run, as the program keeps one: its connection is reused.
    static AppwriteClient& client = *new AppwriteClient({.endpoint = server().baseUrl() + QStringLiteral("/v1"),
                                                         .projectId = QStringLiteral("p1"),
                                                         .databaseId = QStringLiteral("d1")});
    const bool success = !malformedHead && answer.status >= 200 && answer.status <= 299;
    try {
        switch (call) {
        case 0:
            fuzz::require(AppwriteClient::isValidId(syncAwait(client.getAccount()).id), "an account has a valid id");
            break;
        case 1:
            fuzz::require(!syncAwait(client.createJwt()).isEmpty(), "a JWT is never empty");
            break;
        case 2: {
            const Json documents = syncAwait(client.listDocuments(QStringLiteral("user_access"), {}));
            fuzz::require(documents.is_array(), "a listing is a list");
            for (const Json& document : documents) {
                fuzz::require(document.is_object() && document.contains("$id") && document.at("$id").is_string(),
                              "every listed document has an id");
                checkRecord(document);
            }
            break;
        }
        case 3: {
            const Json document = syncAwait(client.getDocument(QStringLiteral("user_access"), QStringLiteral("u1")));
            fuzz::require(document.is_object() && document.value("$id", Json()) == "u1", "the document asked for comes back");
            checkRecord(document);
            break;
        }
        default:
            syncAwait(client.createEmailPasswordSession(QStringLiteral("a@example.com"), QStringLiteral("pw")));
            fuzz::require(client.hasSession(), "a session was kept");
        }
        fuzz::require(success, "only a success answer gives a result");
    } catch (const AppwriteException& e) {
        fuzz::require(e.status() == (success || malformedHead ? 0 : answer.status), "a failure carries the answer's status, 0 for unreadable");
        fuzz::require(!e.message().isEmpty(), "a failure has a message");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        checkAnswer(input);
    } else {
        const std::string text = input.ConsumeRemainingBytesAsString();
        const Json parsed = parseJsonOrDiscard(std::string_view(text));
        if (!parsed.is_discarded())
            checkRecord(parsed);
    }
    return 0;
}
