#pragma once
// What a pack page sends its host over the bridge, read before anything acts on it. Every
// message is a one-element argument list holding one JSON object, at most kMaxChars long,
// and names the session it belongs to: a report of the page about itself ("ready",
// "dirty", "export", "error") or an API call. The replies go back the same way.
#include <optional>

#include <QString>

#include "core/json.h"
#include "model/bms_script/pack_state_snapshot.h"

class PackHostException;

// A report of the page about itself.
struct PackPageReport {
    // As the page gave it (a value that is no text reads as its JSON); other types are ignored.
    QString type;
    // When the page gave an integer.
    std::optional<qint64> revision;
    // When the page gave one; a value that is no text reads as "".
    std::optional<QString> requestId;
    // The whole message, for what its type carries.
    Json message;

    // An "export" report's state, or none when it is not a valid snapshot.
    std::optional<PackStateSnapshot> snapshot() const;
    // An "error" report's text.
    QString errorText() const;
};

// A request of the page to its host.
struct PackApiCall {
    QString method;
    Json params = Json::object();
};

class PackPageMessage {
public:
    // The largest message the page may send, and the largest reply it is given.
    static constexpr qsizetype kMaxChars = 24 * 1024 * 1024;
    // The most values a message is read to: its tree costs the host about twenty times its
    // text when it is all small values. A record's whole envelope is at most 1 MiB, fewer
    // than 2 bytes a value; a pack's state holds at most 100,000.
    static constexpr std::size_t kMaxValues = 1024 * 1024;

    // The report of this session in the arguments, or none: not one object, too long, past
    // kMaxValues or the reader's depth, or another session's.
    static std::optional<PackPageReport> report(const QString& argumentsJson, const QString& session);
    // The call in the arguments; throws PackHostException "INVALID_ARGUMENT" for a malformed
    // one or one past kMaxValues or the reader's depth, and sessionClosed() for another
    // session's.
    static PackApiCall apiCall(const QString& argumentsJson, const QString& session);
    // The reply's text, at most kMaxChars long: one too large becomes a "HOST_ERROR" failure.
    static QString replyText(const Json& reply);
    // {"ok": false, "error": {"code", "message"}}
    static Json failureReply(const QString& code, const QString& message);
    static PackHostException sessionClosed();
};
