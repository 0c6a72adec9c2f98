#pragma once
// The telemetry buffer as a SQLite file, "thingsboard_telemetry.db" in "databases" under
// the application-support folder. It holds the signed-in user's name and e-mail inside
// operation records, so the folder is private to the user and deleted rows are
// overwritten. All SQL runs on the SQLite worker with bound values.
#include <functional>
#include <memory>

#include "core/async_mutex.h"
#include "thingsboard/telemetry_store.h"

class SqliteDatabase;
struct SqliteRow;

class SqliteTelemetryStore final : public TelemetryStore {
public:
    using FolderProvider = std::function<QString()>;

    // supportFolder gives the application-support folder; the default is the platform's.
    explicit SqliteTelemetryStore(FolderProvider supportFolder = {});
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
    std::shared_ptr<SqliteDatabase> _database;
    AsyncMutex _openLock; // one opening, however many first uses overlap
};
