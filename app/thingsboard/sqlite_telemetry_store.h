#pragma once
// The telemetry buffer as a SQLite file, "thingsboard_telemetry.db" in "databases" under
// the application-support folder. It holds the signed-in user's name and e-mail inside
// operation records, so the folder is private to the user and deleted rows are
// overwritten. All SQL runs on the SQLite worker with bound values.
#include <functional>
#include <map>
#include <memory>

#include "core/async_mutex.h"
#include "thingsboard/telemetry_store.h"

class SqliteDatabase;
struct SqliteRow;

class SqliteTelemetryStore final : public TelemetryStore {
public:
    using FolderProvider = std::function<QString()>;

    // supportFolder gives the application-support folder; the default is the platform's.
    // maxRecordsPerSerial bounds the buffer (kMaxRecordsPerSerial unless a test says less).
    explicit SqliteTelemetryStore(FolderProvider supportFolder = {}, qint64 maxRecordsPerSerial = kMaxRecordsPerSerial);
    ~SqliteTelemetryStore() override;

    QCoro::Task<void> initialize() override;
    QCoro::Task<qint64> addRecord(TelemetryRecord record) override;
    QCoro::Task<std::vector<TelemetryRecord>> loadBatch(QString serialNumber) override;
    QCoro::Task<void> deleteRecords(std::vector<qint64> ids) override;
    QCoro::Task<QStringList> pendingSerialNumbers() override;
    QCoro::Task<void> saveDeviceRegistration(DeviceRegistration registration) override;
    QCoro::Task<std::optional<DeviceRegistration>> loadDeviceRegistration(QString serialNumber) override;
    QCoro::Task<std::vector<DeviceRegistration>> loadDeviceRegistrations() override;
    QCoro::Task<void> clearUploadData() override;

    // A serial that would hold more records than the bound loses its oldest ones: down to
    // nine tenths of the bound, so that the dropping (and its log line) comes in rare
    // batches while the gateway stays out of reach. About 2 KB a record: some 40 MB.
    static constexpr qint64 kMaxRecordsPerSerial = 20000;
    // Finds the serials with buffered records and their oldest timestamp by index seeks,
    // one per serial, however many rows are buffered.
    static const char* const kPendingSerialsQuery;

    static constexpr const char* kFileName = "thingsboard_telemetry.db";
    static constexpr const char* kFolderName = "databases";
    // <support folder>/databases/thingsboard_telemetry.db
    QString databasePath() const;
    static QString defaultSupportFolder();

private:
    QCoro::Task<std::shared_ptr<SqliteDatabase>> _db();
    static TelemetryRecord _recordFromRow(const SqliteRow& row);
    static DeviceRegistration _registrationFromRow(const SqliteRow& row);

    FolderProvider _supportFolder;
    qint64 _maxRecordsPerSerial;
    // Per serial, at least the number of its buffered rows (uploads only lower the true
    // number); read and written by worker jobs only.
    std::shared_ptr<std::map<QString, qint64>> _rowCounts = std::make_shared<std::map<QString, qint64>>();
    std::shared_ptr<SqliteDatabase> _database;
    AsyncMutex _openLock; // one opening, however many first uses overlap
};
