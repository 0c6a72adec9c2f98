// Stored data read back: the telemetry buffer's rows and device registrations, and a run
// record's row, envelope and report file, each changed in the SQLite file (or on disk)
// behind the store's back to any value of any SQL type. Beyond "no crash": a row that
// cannot be read is refused with a SqliteError (a report with a PackHostException), never
// read as something else; a telemetry point the buffer stored reads back as itself; a
// record read has its id and an object as envelope; and a report is handed out only with
// the length and SHA-256 its row holds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include "core/json.h"
#include "core/sqlite_error.h"
#include "core/sqlite_value.h"
#include "fuzz_support.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_record_store.h"
#include "support/sync_await.h"
#include "thingsboard/device_registration.h"
#include "thingsboard/sqlite_telemetry_store.h"

namespace {
QTemporaryDir& folder()
{
    static QTemporaryDir* const instance = QDir(QStringLiteral("/dev/shm")).exists()
        ? new QTemporaryDir(QStringLiteral("/dev/shm/stored-records-XXXXXX"))
        : new QTemporaryDir();
    return *instance;
}

// One statement on its own connection, as another program (or a damaged disk) would.
void change(const QString& path, const char* sql, const SqliteParams& values)
{
    sqlite3* db = nullptr;
    fuzz::require(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
                  "the database opens");
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    fuzz::require(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, "the change is valid SQL");
    int at = 1;
    for (const SqliteValue& value : values) {
        if (const auto* i = std::get_if<qint64>(&value))
            sqlite3_bind_int64(statement, at, *i);
        else if (const auto* d = std::get_if<double>(&value))
            sqlite3_bind_double(statement, at, *d);
        else if (const auto* t = std::get_if<QString>(&value))
            sqlite3_bind_text(statement, at, t->toUtf8().constData(), -1, SQLITE_TRANSIENT);
        else if (const auto* b = std::get_if<QByteArray>(&value))
            sqlite3_bind_blob(statement, at, b->constData(), int(b->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement, at);
        ++at;
    }
    sqlite3_step(statement); // a NOT NULL column refuses a null: the row stays as it was
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// A value of any SQL type; texts as the input gives them, so JSON comes through whole.
SqliteValue anyValue(FuzzedDataProvider& input, std::size_t length = 256)
{
    switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return nullptr;
    case 1:
        return input.ConsumeIntegral<qint64>();
    case 2:
        return input.ConsumeFloatingPoint<double>();
    case 3:
        return QByteArray::fromStdString(input.ConsumeRandomLengthString(length));
    default:
        return QString::fromStdString(input.ConsumeRandomLengthString(length));
    }
}

SqliteTelemetryStore& telemetry()
{
    static SqliteTelemetryStore* const instance = [] {
        auto* store = new SqliteTelemetryStore([] { return folder().filePath(QStringLiteral("support")); });
        syncAwait(store->initialize());
        return store;
    }();
    return *instance;
}

void checkTelemetry(FuzzedDataProvider& input)
{
    SqliteTelemetryStore& store = telemetry();
    syncAwait(store.clearUploadData());
    const QString path = store.databasePath();
    // A point the buffer stores itself reads back unchanged.
    const Json point = parseJsonOrDiscard(QString::fromStdString(input.ConsumeRandomLengthString(4096)));
    if (point.is_object()) {
        const qint64 id = syncAwait(store.addRecord(TelemetryRecord(QStringLiteral("ZWB0001"), 1700000000000,
                                                                   TelemetryRecord::kDynamic, point)));
        const std::vector<TelemetryRecord> back = syncAwait(store.loadBatch(QStringLiteral("ZWB0001")));
        fuzz::require(back.size() == 1 && back[0].id == id && back[0].telemetry == point, "a stored point reads back");
    }
    change(path,
           "INSERT INTO telemetry_queue (serial_number, timestamp, record_type, telemetry_json) VALUES ('ZWB0002', ?, ?, ?)",
           {anyValue(input), anyValue(input), anyValue(input, 65536)});
    change(path,
           "INSERT OR REPLACE INTO device_registration (serial_number, model, hardware_version, firmware_version, "
           "device_info_json, updated_at) VALUES ('ZWB0002', ?, ?, ?, ?, ?)",
           {anyValue(input), anyValue(input), anyValue(input), anyValue(input, 65536), anyValue(input)});
    try {
        for (const TelemetryRecord& record : syncAwait(store.loadBatch(QStringLiteral("ZWB0002"))))
            fuzz::require(record.id && record.serialNumber == QLatin1String("ZWB0002") && record.telemetry.is_object(),
                          "a buffered row reads as a point of its serial with an object");
    } catch (const SqliteError&) {
    }
    try {
        for (const DeviceRegistration& registration : syncAwait(store.loadDeviceRegistrations()))
            fuzz::require(registration.serialNumber() == QLatin1String("ZWB0002"), "a registration of its serial");
    } catch (const SqliteError&) {
    }
    const QStringList serials = syncAwait(store.pendingSerialNumbers());
    fuzz::require(serials.size() <= 2, "only the buffered serials are pending");
}

struct Records {
    PackRecordStore store{[] { return folder().filePath(QStringLiteral("records")); }};
    QString id;
};

Records& records()
{
    static Records* const instance = [] {
        auto* r = new Records();
        const PackRecordPackage package{QStringLiteral("com.example.eol"), QStringLiteral("End of line"),
                                        QStringLiteral("1.2.0"), QString(64, QLatin1Char('b')), 1};
        const Json run{{"runId", "run-1"},
                       {"summary",
                        {{"status", "passed"},
                         {"startedAt", "2025-03-01T08:00:00.000Z"},
                         {"finishedAt", "2025-03-01T08:05:00.000Z"},
                         {"serialNumber", "SN-1"}}},
                       {"config", Json::object()},
                       {"data", Json::object()},
                       {"schemaVersion", 1}};
        r->id = syncAwait(r->store.save(package, QStringLiteral("s1"), run)).id();
        return r;
    }();
    return *instance;
}

void checkRecord(FuzzedDataProvider& input)
{
    Records& r = records();
    const QString database = folder().filePath(QStringLiteral("records/records.db"));
    const QString reports = folder().filePath(QStringLiteral("records/reports/") + r.id);
    const bool honest = input.ConsumeBool();
    const QByteArray report = QByteArray::fromStdString(input.ConsumeRandomLengthString(65536));
    const SqliteValue storageName = input.ConsumeBool() ? SqliteValue(QStringLiteral("report.bin")) : anyValue(input, 64);
    const SqliteValue length = honest ? SqliteValue(qint64(report.size())) : anyValue(input);
    const SqliteValue sha = honest ? SqliteValue(QString::fromLatin1(
                                         QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex()))
                                   : anyValue(input, 80);
    change(database, "UPDATE records SET report_state = ?, report_error = ?, revision = ? WHERE id = ?",
           {anyValue(input), anyValue(input), anyValue(input), r.id});
    change(database,
           "INSERT OR REPLACE INTO report_files (record_id, file_key, storage_name, file_name, mime_type, byte_length, "
           "sha256) VALUES (?, 'report', ?, ?, 'application/pdf', ?, ?)",
           {r.id, storageName, anyValue(input, 64), length, sha});
    // The envelope last: the rest of the input, so it may be as large as a saved one.
    const bool envelopeBlob = input.ConsumeBool();
    const std::string envelope = input.ConsumeRemainingBytesAsString();
    change(database, "UPDATE records SET envelope = ? WHERE id = ?",
           {envelopeBlob ? SqliteValue(QByteArray::fromStdString(envelope))
                                        : SqliteValue(QString::fromStdString(envelope)),
            r.id});
    QDir().mkpath(reports);
    {
        QFile file(reports + QStringLiteral("/report.bin"));
        fuzz::require(file.open(QIODevice::WriteOnly) && file.write(report) == report.size(), "the report is written");
    }

    std::optional<PackRecord> record;
    try {
        record = syncAwait(r.store.get(r.id));
    } catch (const SqliteError&) {
        return;
    }
    fuzz::require(record && record->id() == r.id && record->envelope().is_object(), "a record has its id and an object");
    try {
        const Json external = record->toJson();
        fuzz::require(external.is_object() && external["recordId"] == r.id.toStdString(), "the external form names it");
    } catch (const SqliteError&) {
    }
    try {
        (void)syncAwait(r.store.list(0, std::nullopt, QString(), std::nullopt, std::nullopt, std::nullopt));
    } catch (const SqliteError&) {
    }
    const PackRecordStore::ExportAction action = [](PackRecord held, PackRecordStore::ReportReader reader) -> QCoro::Task<bool> {
        const QByteArray bytes = reader(QStringLiteral("report"));
        const SqliteRow* row = held.file(QStringLiteral("report"));
        fuzz::require(row && row->integer(QStringLiteral("byte_length")) == qint64(bytes.size())
                          && row->text(QStringLiteral("sha256"))
                                 == QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                      "a report is handed out only with its length and SHA-256");
        co_return true;
    };
    try {
        syncAwait(r.store.withExport(r.id, action));
    } catch (const PackHostException& e) {
        fuzz::require(!e.code().isEmpty() && !e.message().isEmpty(), "a refusal has a code and a message");
    } catch (const SqliteError&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        checkTelemetry(input);
    else
        checkRecord(input);
    return 0;
}
