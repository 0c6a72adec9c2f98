#pragma once
// The telemetry buffer as a SQLite file, "thingsboard_telemetry.db" in "databases" under
// the application-support folder. It holds the signed-in user's name and e-mail inside
// operation records, so the folder is private to the user and deleted rows are
// overwritten. All SQL runs on the SQLite worker with bound values.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/async_mutex.h"
#include "thingsboard/telemetry_store.h"

class SqliteDatabase;
class SqliteError;
struct SqliteRow;

class SqliteTelemetryStore final : public TelemetryStore {
public:
    using FolderProvider = std::function<QString()>;

    // supportFolder gives the application-support folder; the default is the platform's.
    // maxRecordsPerSerial and maxRecords bound the buffer (kMaxRecordsPerSerial and
    // kMaxRecords unless a test says less).
    explicit SqliteTelemetryStore(FolderProvider supportFolder = {}, qint64 maxRecordsPerSerial = kMaxRecordsPerSerial,
                                  qint64 maxRecords = kMaxRecords);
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
    // A station that sees many packs: over all serials the buffer keeps at most this many,
    // dropping the records added first, again down to nine tenths. Some 110 MB.
    static constexpr qint64 kMaxRecords = 50000;
    // New files take pages that hold several records each (a record is about 2.1 KB, so
    // SQLite's default 4 KiB page holds just one). A file made with smaller pages keeps
    // them while it holds records and takes the larger ones once it has none.
    static constexpr int kPageSize = 16384;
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
    // Runs work on the worker with the buffer; a file that SQLite or a row finds damaged
    // goes aside (the user is told) and the work runs again on a new buffer.
    template<typename T>
    QCoro::Task<T> _run(std::function<T(const std::shared_ptr<SqliteDatabase>&)> work);
    QCoro::Task<void> _setAsideDamaged(std::shared_ptr<SqliteDatabase> damaged);
    // A buffer that cannot be opened stays as it is; the user is told once which and why.
    void _tellNotOpened(const QString& path, const SqliteError& error);
    static TelemetryRecord _recordFromRow(const SqliteRow& row);
    static DeviceRegistration _registrationFromRow(const SqliteRow& row);

    // At least the number of buffered rows, per serial and over all (uploads and drops only
    // lower the true numbers); none where not counted yet. Worker jobs only.
    struct RowCounts {
        std::map<QString, qint64> perSerial;
        std::optional<qint64> total;
    };

    FolderProvider _supportFolder;
    qint64 _maxRecordsPerSerial;
    qint64 _maxRecords;
    std::shared_ptr<RowCounts> _rowCounts = std::make_shared<RowCounts>();
    std::shared_ptr<SqliteDatabase> _database;
    AsyncMutex _openLock; // one opening, however many first uses overlap
    bool _toldNotOpened = false;
};
