// The run-record requests of a pack page, as the native host hands their parameters to the
// record store: "records.save", "records.beginFile" and "records.writeChunk", on a real
// SQLite file. Beyond "no crash": a refused request is a PackHostException with a code and
// a message; a saved run is stored under the id made of its package and run id and reads
// back as itself; a transfer only begins for a known record; a chunk is taken only at the
// offset reached so far and never past the declared length.
#include <cstddef>
#include <cstdint>

#include <QDir>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "fuzz_support.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_record_store.h"
#include "support/sync_await.h"

namespace {
const QString kSession = QStringLiteral("s1");

PackRecordPackage package()
{
    return PackRecordPackage{QStringLiteral("com.example.eol"), QStringLiteral("End of line"), QStringLiteral("1.2.0"),
                             QString(64, QLatin1Char('b')), 1};
}

PackRecordStore& store()
{
    // In memory where there is such a folder: each save syncs the database file.
    static QTemporaryDir* const folder = QDir(QStringLiteral("/dev/shm")).exists()
        ? new QTemporaryDir(QStringLiteral("/dev/shm/pack-records-XXXXXX"))
        : new QTemporaryDir();
    static PackRecordStore* const instance = new PackRecordStore([] { return folder->filePath(QStringLiteral("records")); });
    return *instance;
}

Json soundRun(const std::string& runId)
{
    return Json{{"runId", runId},
                {"summary",
                 {{"status", "passed"},
                  {"startedAt", "2025-03-01T08:00:00.000Z"},
                  {"finishedAt", "2025-03-01T08:05:00.000Z"},
                  {"serialNumber", "SN-1"}}},
                {"config", Json::object()},
                {"data", Json::object()},
                {"schemaVersion", 1},
                {"reportExpected", true}};
}

// A fresh run that waits for its report, for each transfer.
QString pendingRecord()
{
    static int runs = 0;
    return syncAwait(store().save(package(), kSession, soundRun("pending-" + std::to_string(++runs)))).id();
}

void requireRefusal(const PackHostException& e)
{
    fuzz::require(!e.code().isEmpty() && !e.message().isEmpty(), "a refusal has a code and a message");
}

void checkSave(const Json& parameters)
{
    try {
        const PackRecord saved = syncAwait(store().save(package(), kSession, parameters));
        fuzz::require(parameters.is_object() && parameters.contains("runId") && parameters["runId"].is_string(),
                      "only a run with a run id is saved");
        const QString runId = QString::fromStdString(parameters["runId"].get<std::string>());
        fuzz::require(saved.id() == PackRecordStore::recordId(package().packageId, runId), "stored under its own id");
        const std::optional<PackRecord> back = syncAwait(store().get(saved.id()));
        fuzz::require(back && back->id() == saved.id(), "a saved run reads back");
    } catch (const PackHostException& e) {
        requireRefusal(e);
    }
}

void checkTransfer(FuzzedDataProvider& input, Json parameters)
{
    const QString record = pendingRecord();
    if (parameters.is_object() && input.ConsumeBool())
        parameters["recordId"] = record.toStdString();
    const qint64 offset = input.ConsumeIntegralInRange<qint64>(-2, 64);
    const QString chunk = QString::fromStdString(input.ConsumeRandomLengthString(512));
    QString transfer;
    try {
        transfer = syncAwait(store().beginFile(kSession, parameters));
    } catch (const PackHostException& e) {
        requireRefusal(e);
        return;
    }
    fuzz::require(!transfer.isEmpty(), "a transfer has an id");
    fuzz::require(parameters.value("recordId", Json()) == record.toStdString(), "only a known record takes a file");
    const qint64 declared = parameters.value("byteLength", Json(-1)).get<qint64>();
    try {
        syncAwait(store().writeChunk(kSession, transfer, offset, chunk));
        fuzz::require(offset == 0, "a chunk is taken only where the file has come to");
        const auto bytes = QByteArray::fromBase64Encoding(chunk.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        fuzz::require(bytes && !(*bytes).isEmpty() && (*bytes).size() <= declared, "a chunk fits the declared length");
        fuzz::require(chunk.size() % 4 == 0, "a chunk is padded Base64 of whole groups");
    } catch (const PackHostException& e) {
        requireRefusal(e);
    }
    syncAwait(store().abortFile(kSession, transfer, QStringLiteral("done")));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    FuzzedDataProvider input(data, size);
    const bool transfer = input.ConsumeBool();
    const std::string text = input.ConsumeRandomLengthString(size);
    Json parameters = parseJsonOrDiscard(std::string_view(text));
    if (parameters.is_discarded())
        return 0;
    if (transfer)
        checkTransfer(input, std::move(parameters));
    else
        checkSave(parameters);
    return 0;
}
