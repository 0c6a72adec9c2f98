/*
 * Turns the argument text of a bridge message into a report or an API call, and a reply into text.
 * Both readers share one bounded parse and check the session id before they read other fields.
 * They part ways on failure: an unusable report yields nullopt, while an unusable call throws with
 * the reason.
 */
#include "model/bms_script/pack_page_message.h"

#include <utility>

#include "core/json_tree_builder.h"
#include "model/bms_script/pack_host_exception.h"

namespace {
// The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw from
// dump().
QString jsonText(const Json& value) { return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

struct Argument {
    Json object; // discarded when there is none
    bool tooComplex = false;
};

// The call's single argument object, read no further than the bounds of a message.
Argument singleObjectArgument(const QString& argumentsJson)
{
    // Checked before the conversion and the parse, so an overlong text costs neither. The size
    // counts UTF-16 units, and the UTF-8 copy can be up to three times as many bytes.
    if (argumentsJson.size() > PackPageMessage::kMaxChars)
        return {Json(Json::value_t::discarded)};
    const std::string utf8 = argumentsJson.toStdString();
    JsonTreeBuilder builder(PackPageMessage::kMaxValues);
    const JsonTreeBuilder::Outcome outcome = builder.parse(utf8);
    // Kept apart from malformed input so that apiCall() can name the limit that was passed;
    // report() treats both alike.
    if (outcome == JsonTreeBuilder::Outcome::tooManyValues || outcome == JsonTreeBuilder::Outcome::tooDeep)
        return {Json(Json::value_t::discarded), true};
    Json& arguments = builder.tree();
    if (outcome != JsonTreeBuilder::Outcome::parsed || !arguments.is_array() || arguments.size() != 1
        || !arguments[0].is_object())
        return {Json(Json::value_t::discarded)};
    return {std::move(arguments[0])};
}

// A missing or non-text id counts as another session's.
bool isSession(const Json& message, const QString& session)
{
    const auto it = message.find("sessionId");
    return it != message.end() && it->is_string() && fromStd(it->get<std::string>()) == session;
}

// A text of the page, whatever JSON it came as.
QString shownText(const Json& value)
{
    return value.is_string() ? fromStd(value.get<std::string>()) : jsonText(value);
}
} // namespace

std::optional<PackStateSnapshot> PackPageReport::snapshot() const
{
    const Json state = message.value("state", Json());
    const Json schema = message.value("stateSchemaVersion", Json());
    // A missing or null schema version passes and stays unset in the snapshot; one that is given
    // must be a positive integer, so 0, 1.5 and "2" each refuse the whole snapshot.
    const bool schemaValid = schema.is_null() || (schema.is_number_integer() && schema.get<qint64>() > 0);
    if (!state.is_object() || !revision || *revision < 0 || !schemaValid)
        return std::nullopt;
    PackStateSnapshot snapshot;
    snapshot.state = state;
    snapshot.revision = *revision;
    if (!schema.is_null())
        snapshot.stateSchemaVersion = schema.get<qint64>();
    return snapshot;
}

QString PackPageReport::errorText() const
{
    const Json text = message.value("message", Json());
    return text.is_null() ? QStringLiteral("Script error") : shownText(text);
}

std::optional<PackPageReport> PackPageMessage::report(const QString& argumentsJson, const QString& session)
{
    Json message = std::move(singleObjectArgument(argumentsJson).object);
    if (message.is_discarded() || !isSession(message, session))
        return std::nullopt;
    PackPageReport report;
    report.type = shownText(message.value("type", Json("")));
    const Json revision = message.value("revision", Json());
    if (revision.is_number_integer())
        report.revision = revision.get<qint64>();
    const Json requestId = message.value("requestId", Json());
    // Presence is kept even when the value is unusable: a requestId of 7 gives "", whereas a
    // missing or null one leaves the field unset.
    if (!requestId.is_null())
        report.requestId = requestId.is_string() ? fromStd(requestId.get<std::string>()) : QString();
    // Moved last, because the fields above are read from this object.
    report.message = std::move(message);
    return report;
}

PackApiCall PackPageMessage::apiCall(const QString& argumentsJson, const QString& session)
{
    Argument argument = singleObjectArgument(argumentsJson);
    if (argument.tooComplex)
        throw PackHostException::invalidArgument(
            QStringLiteral("The request holds more than %1 values or nests deeper than %2 levels.")
                .arg(kMaxValues)
                .arg(JsonTreeBuilder::kMaxDepth));
    Json& request = argument.object;
    if (request.is_discarded())
        throw PackHostException::invalidArgument(QStringLiteral("Expected one API request object."));
    // Comes before the method check, so a request from another session gets SESSION_CLOSED even
    // when its method or params are malformed.
    if (!isSession(request, session))
        throw sessionClosed();
    const auto method = request.find("method");
    const auto params = request.find("params");
    if (method == request.end() || !method->is_string() || params == request.end() || !params->is_object())
        throw PackHostException::invalidArgument(QStringLiteral("Expected a method and options object."));
    // The parameters move out: a request may carry nearly the whole message cap.
    return PackApiCall{fromStd(method->get<std::string>()), std::move(*params)};
}

QString PackPageMessage::replyText(const Json& reply)
{
    QString text = jsonText(reply);
    // Measured on the finished text, since escaping can make it longer than the values it came
    // from. The failure put in its place is a short fixed text, well within the limit.
    if (text.size() > kMaxChars)
        text = jsonText(failureReply(QStringLiteral("HOST_ERROR"), QStringLiteral("The reply is too large.")));
    return text;
}

Json PackPageMessage::failureReply(const QString& code, const QString& message)
{
    return Json{{"ok", false}, {"error", {{"code", toStd(code)}, {"message", toStd(message)}}}};
}

PackHostException PackPageMessage::sessionClosed()
{
    return {QStringLiteral("SESSION_CLOSED"), QStringLiteral("Package session has ended.")};
}
