/*
 * Turns each method name into one store or exporter call and its result into the page's reply. The
 * session id comes from the context, never from the parameters, and goes with each store call that
 * changes something. Methods with several plain parameters check them before the store is called,
 * so a bad one fails without touching it; saving and beginning a file hand over the whole tree.
 * Exports take a separate path, which first looks up whose record it is.
 */
#include "model/bms_script/pack_record_api.h"

#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_record_exporter.h"
#include "model/bms_script/pack_record_store.h"
#include "model/bms_script/pack_request_context.h"

namespace {
// Shortens the store's own parameter check, so these methods and the store judge texts by the same
// rules; the length limit is each caller's.
QString text(const Json& parameters, const char* name, int maxLength, bool optional = false)
{
    return PackRecordStore::stringParameter(parameters, QString::fromLatin1(name), maxLength, optional);
}
} // namespace

PackRecordApi::PackRecordApi(PackRecordStore& store, PackRecordExporter& exporter) : _store(store), _exporter(exporter) {}

// Every store call is awaited through the context: when the session ends the page gets
// its answer at once, while the store operation itself runs to its end under its lock.
QCoro::Task<std::optional<Json>> PackRecordApi::request(QString method, Json parameters, PackRequestContext context,
                                                        PackRecordPackage package)
{
    // Stops a request of an ended session before any store work begins.
    context.checkActive();
    const QString session = context.sessionId();
    // The parameters move on: a page's tree may be large, and is let go of where it is read.
    if (method == QLatin1String("records.save")) {
        auto saving = _store.save(package, session, std::move(parameters));
        const PackRecord record = co_await context.wait(std::move(saving));
        co_return Json{{"recordId", toStd(record.id())}};
    }
    if (method == QLatin1String("records.beginFile")) {
        auto beginning = _store.beginFile(session, std::move(parameters));
        const QString transferId = co_await context.wait(std::move(beginning));
        co_return Json{{"transferId", toStd(transferId)}};
    }
    if (method == QLatin1String("records.writeChunk")) {
        const QString transferId = text(parameters, "transferId", 1024);
        // The offset is held between 0 and the report size limit here; how it fits the transfer is
        // left to the store.
        const qint64 offset = packIntParameter(parameters, "offset", 0, PackRecordStore::kMaxReportBytes);
        const QString base64 = text(parameters, "base64", PackRecordStore::kMaxChunkCharacters);
        auto writing = _store.writeChunk(session, transferId, offset, base64);
        co_await context.wait(std::move(writing));
        // No value, as opposed to a JSON null: the method has nothing to answer.
        co_return std::nullopt;
    }
    if (method == QLatin1String("records.finishFile")) {
        const QString transferId = text(parameters, "transferId", 1024);
        auto finishing = _store.finishFile(session, transferId);
        const SqliteRow row = co_await context.wait(std::move(finishing));
        // A column missing from the row is answered as an empty text or 0 and does not fail a file
        // already finished.
        co_return Json{{"fileKey", toStd(row.text(QStringLiteral("file_key")).value_or(QString()))},
                       {"byteLength", row.integer(QStringLiteral("byte_length")).value_or(0)},
                       {"sha256", toStd(row.text(QStringLiteral("sha256")).value_or(QString()))}};
    }
    if (method == QLatin1String("records.abortFile")) {
        const QString transferId = text(parameters, "transferId", 1024);
        // The one text here that may be left out; the reason for a reported failure below is
        // required.
        const QString message = text(parameters, "message", 4096, true);
        auto aborting = _store.abortFile(session, transferId, message);
        co_await context.wait(std::move(aborting));
        co_return std::nullopt;
    }
    if (method == QLatin1String("records.reportFailure")) {
        const QString recordId = text(parameters, "recordId", 1024);
        const QString message = text(parameters, "message", 4096);
        auto failing = _store.reportFailure(recordId, session, message);
        co_await context.wait(std::move(failing));
        co_return std::nullopt;
    }
    if (method == QLatin1String("records.exportFile")) {
        Json result = co_await _exportFile(std::move(parameters), context);
        co_return result;
    }
    throw PackHostException(QStringLiteral("METHOD_NOT_FOUND"), QStringLiteral("Unknown records method."));
}

// The exporter is given no session, so the ownership check has to happen here, before it is
// called. The record read for this serves only the check; the exporter gets the id and obtains the
// record again under the store's hold.
QCoro::Task<Json> PackRecordApi::_exportFile(Json parameters, PackRequestContext context)
{
    const QString recordId = text(parameters, "recordId", 1024);
    auto reading = _store.get(recordId);
    const std::optional<PackRecord> record = co_await context.wait(std::move(reading));
    context.checkActive();
    if (!record)
        throw PackHostException(QStringLiteral("RECORD_NOT_FOUND"), QStringLiteral("Record not found."));
    // Compared with the session that saved the record, so another session is refused even when it
    // knows the id.
    if (record->sourceSession() != context.sessionId())
        throw PackHostException(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Record belongs to another pack session."));
    std::optional<QString> fileKey;
    const auto key = parameters.find("fileKey");
    // Absent and null both leave the key empty, which exports the whole record as JSON; any other
    // value must pass as a text of at most 128.
    if (key != parameters.end() && !key->is_null())
        fileKey = text(parameters, "fileKey", 128);
    auto exporting = _exporter.exportRecord(recordId, fileKey);
    // False means that the user cancelled, which is an ordinary reply and not an error.
    const bool exported = co_await context.wait(std::move(exporting));
    co_return Json{{"exported", exported}};
}
