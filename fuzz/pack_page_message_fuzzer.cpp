// What a pack page sends its host over the bridge: its reports ("ready", "dirty", "export",
// "error") and its API calls, as the view reads them before it acts, and the reply it sends
// back. The input is the bridge's argument text; one in two runs it is put inside a
// well-formed message of the view's session, so the members' checks are reached often.
// Beyond "no crash": only a message of the view's own session, within the size limit, is
// read; what is read is what the page sent; an exported state is an object with a revision
// of 0 or more and a positive schema version when it has one; a call has a text method and
// an object of parameters, and one refused is refused with a code and a message; and every
// reply is within the limit and reads back as the reply or as a "HOST_ERROR" failure.
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "fuzz_support.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_page_message.h"

namespace {
const QString kSession = QStringLiteral("session-1");

// The message the page sent, when the text is one JSON object in a one-element list.
Json sentObject(const QString& arguments)
{
    const Json parsed = parseJsonOrDiscard(arguments);
    return parsed.is_array() && parsed.size() == 1 && parsed[0].is_object() ? parsed[0] : Json(Json::value_t::discarded);
}

bool ofSession(const Json& message)
{
    return message.is_object() && message.contains("sessionId") && message["sessionId"] == toStd(kSession);
}

void checkReport(const QString& arguments, const Json& sent)
{
    const std::optional<PackPageReport> report = PackPageMessage::report(arguments, kSession);
    const bool acceptable = arguments.size() <= PackPageMessage::kMaxChars && ofSession(sent);
    fuzz::require(report.has_value() == acceptable, "a message is read exactly when it is the session's, within the limit");
    if (!report)
        return;
    fuzz::require(report->message == sent, "the message read is the one sent");
    const Json type = sent.value("type", Json(""));
    fuzz::require(type.is_string() ? report->type == fromStd(type.get<std::string>()) : !report->type.isEmpty(),
                  "the type is the page's");
    const Json revision = sent.value("revision", Json());
    fuzz::require(report->revision.has_value() == revision.is_number_integer(), "a revision only when it is an integer");
    const Json requestId = sent.value("requestId", Json());
    fuzz::require(report->requestId.has_value() == !requestId.is_null(), "a request id when the page named one");
    if (const std::optional<PackStateSnapshot> snapshot = report->snapshot()) {
        fuzz::require(snapshot->state.is_object() && snapshot->state == sent["state"], "the state exported is the page's object");
        fuzz::require(snapshot->revision >= 0 && snapshot->revision == *report->revision, "a revision of 0 or more");
        fuzz::require(!snapshot->stateSchemaVersion || *snapshot->stateSchemaVersion > 0, "a positive schema version");
    }
    fuzz::require(!report->errorText().isEmpty() || sent.value("message", Json()) == Json(""), "an error has a text");
}

void checkCall(const QString& arguments, const Json& sent)
{
    try {
        const PackApiCall call = PackPageMessage::apiCall(arguments, kSession);
        fuzz::require(arguments.size() <= PackPageMessage::kMaxChars && ofSession(sent), "only the session's calls are read");
        fuzz::require(sent["method"] == toStd(call.method) && call.params.is_object() && call.params == sent["params"],
                      "a call is the page's method and parameters");
    } catch (const PackHostException& e) {
        fuzz::require(!e.code().isEmpty() && !e.message().isEmpty(), "a refusal has a code and a message");
        fuzz::require(e.code() == QLatin1String("INVALID_ARGUMENT") || e.code() == QLatin1String("SESSION_CLOSED"),
                      "a call is refused as malformed or as another session's");
    }
}

void checkReply(const Json& value)
{
    const Json reply{{"ok", true}, {"value", value}};
    const QString text = PackPageMessage::replyText(reply);
    fuzz::require(text.size() <= PackPageMessage::kMaxChars, "a reply is within the limit");
    const Json back = parseJsonOrDiscard(text);
    fuzz::require(back.is_object() && back.contains("ok") && back["ok"].is_boolean(), "a reply reads back as a reply");
    if (back["ok"].get<bool>())
        fuzz::require(back == reply, "a reply that fits is sent whole");
    else
        fuzz::require(back["error"]["code"] == "HOST_ERROR", "one too large becomes a host failure");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool wrapped = input.ConsumeBool();
    const int kind = input.ConsumeIntegralInRange(0, 4);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    QString arguments = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    if (wrapped) {
        // The text as the value of one member of a message of this session.
        static const char* const kMembers[] = {"type", "revision", "requestId", "state", "method"};
        Json member = parseJsonOrDiscard(arguments);
        if (member.is_discarded())
            member = toStd(arguments);
        Json message{{"sessionId", toStd(kSession)}, {"type", kind == 4 ? "error" : "export"}, {"revision", 1},
                     {"requestId", "session-1-1"}, {"state", Json::object()}, {"method", "records.save"},
                     {"params", Json::object()}};
        message[kMembers[kind]] = std::move(member);
        arguments = fromStd(Json::array({message}).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    const Json sent = sentObject(arguments);
    checkReport(arguments, sent);
    checkCall(arguments, sent);
    if (!sent.is_discarded())
        checkReply(sent);
    return 0;
}
