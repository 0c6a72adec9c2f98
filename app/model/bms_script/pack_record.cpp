/*
 * Checks a database row once, on construction, and keeps its columns as plain members that the
 * accessors and the JSON form draw on. The file rows are kept as they come and are checked only
 * when the JSON form is built, so that call can still throw.
 */
#include "model/bms_script/pack_record.h"

#include "core/sqlite_error.h"

namespace {
QString requiredText(const SqliteRow& row, const char* column)
{
    const std::optional<QString> value = row.text(QString::fromLatin1(column));
    if (!value)
        throw SqliteError(std::string("record row without ") + column);
    return *value;
}

Json textValue(const SqliteRow& row, const char* column)
{
    return toStd(requiredText(row, column));
}

Json integerValue(const SqliteRow& row, const char* column)
{
    const std::optional<qint64> value = row.integer(QString::fromLatin1(column));
    if (!value)
        throw SqliteError(std::string("record row without ") + column);
    return *value;
}
} // namespace

PackRecord::PackRecord(SqliteRow row, SqliteRows files)
    : _row(std::move(row)), _files(std::move(files))
{
    // Read from the member, since the parameter has been moved from.
    _id = requiredText(_row, "id");
    _sourceSession = requiredText(_row, "source_session");
    _reportState = requiredText(_row, "report_state");
    _reportError = _row.text(QStringLiteral("report_error"));
    // Unlike the texts above, a missing revision is no error and counts as 0.
    _revision = _row.integer(QStringLiteral("revision")).value_or(0);
    _envelope = parseJsonOrDiscard(requiredText(_row, "envelope"));
    if (_envelope.is_discarded() || !_envelope.is_object())
        throw SqliteError("run record row whose envelope is not a JSON object");
}

// An empty object when the envelope has no summary or one of another type, so callers can look up
// members at once.
Json PackRecord::summary() const
{
    const auto it = _envelope.find("summary");
    return it != _envelope.end() && it->is_object() ? *it : Json::object();
}

// The pointer leads into this record's own rows and must not outlive it.
const SqliteRow* PackRecord::file(const QString& fileKey) const
{
    for (const SqliteRow& f : _files) {
        if (f.text(QStringLiteral("file_key")) == fileKey)
            return &f;
    }
    return nullptr;
}

Json PackRecord::toJson() const
{
    Json out = _envelope;
    // Assigned after the copy, so the row's values replace envelope members of the same name.
    out["recordId"] = toStd(_id);
    out["reportState"] = toStd(_reportState);
    if (_reportError)
        out["reportError"] = toStd(*_reportError);
    Json files = Json::array();
    for (const SqliteRow& f : _files) {
        files.push_back(Json{{"fileKey", textValue(f, "file_key")},
                             {"fileName", textValue(f, "file_name")},
                             {"mimeType", textValue(f, "mime_type")},
                             {"byteLength", integerValue(f, "byte_length")},
                             {"sha256", textValue(f, "sha256")}});
    }
    out["files"] = std::move(files);
    return out;
}
