#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/set_aside_files.h"
#include "core/sqlite_worker.h"
#include "support/damaged_files.h"
#include "support/read_only_sqlite_files.h"
#include "support/sync_await.h"
#include "support/telemetry_buffer_file.h"
#include "support/virtual_clock.h"
#include "thingsboard/sqlite_telemetry_store.h"

namespace {
class SqliteTelemetryStoreTest : public ::testing::Test {
protected:
    SqliteTelemetryStoreTest() : store([this] { return dir.path(); }) {}

    TelemetryRecord record(const QString& serial, qint64 timestamp, Json telemetry = Json{{"v", 1}})
    {
        return TelemetryRecord(serial, timestamp, TelemetryRecord::kDynamic, std::move(telemetry));
    }
    std::vector<qint64> ids(const std::vector<TelemetryRecord>& records)
    {
        std::vector<qint64> out;
        for (const auto& r : records)
            out.push_back(r.id.value_or(-1));
        return out;
    }

    QTemporaryDir dir;
    SqliteTelemetryStore store;
};

DeviceRegistration registration(const QString& serial, const QString& firmware, Json info = Json{{"cellCount", 16}})
{
    return DeviceRegistration(serial, QStringLiteral("ZX-100"), QStringLiteral("H1"), firmware, std::move(info));
}
} // namespace

TEST_F(SqliteTelemetryStoreTest, CreatesThePrivateFileWithItsSchemaOnce)
{
    syncAwait(store.initialize());
    syncAwait(store.initialize());
    const QString path = dir.path() + QStringLiteral("/databases/thingsboard_telemetry.db");
    EXPECT_EQ(store.databasePath(), path);
    ASSERT_TRUE(QFile::exists(path));
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/databases")).permissions() & (owner | others), owner);
    EXPECT_EQ(QFileInfo(path).permissions() & others, QFileDevice::Permissions());

    TelemetryBufferFile file(path);
    EXPECT_EQ(file.db->schemaVersion(), 1);
    const SqliteRows rows = file.db->query(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(*rows[0].text("sql"),
              "CREATE TABLE telemetry_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, serial_number TEXT NOT NULL, "
              "timestamp INTEGER NOT NULL, record_type TEXT NOT NULL, telemetry_json TEXT NOT NULL)");
    EXPECT_EQ(*rows[1].text("sql"),
              "CREATE INDEX telemetry_queue_serial_timestamp ON telemetry_queue(serial_number, timestamp, id)");
    EXPECT_EQ(*rows[2].text("sql"),
              "CREATE TABLE device_registration (serial_number TEXT PRIMARY KEY, model TEXT NOT NULL, "
              "hardware_version TEXT NOT NULL, firmware_version TEXT NOT NULL, device_info_json TEXT NOT NULL, "
              "updated_at INTEGER NOT NULL)");
}

TEST_F(SqliteTelemetryStoreTest, ReturnsRecordsAndSerialsInBufferOrder)
{
    EXPECT_TRUE(syncAwait(store.pendingSerialNumbers()).isEmpty());
    const qint64 a1 = syncAwait(store.addRecord(record("B", 200, Json{{"x", 25.0}, {"list", {1, 2}}})));
    const qint64 a2 = syncAwait(store.addRecord(record("A", 150)));
    const qint64 a3 = syncAwait(store.addRecord(record("B", 100)));
    const qint64 a4 = syncAwait(store.addRecord(record("B", 100)));
    EXPECT_LT(a1, a2);

    EXPECT_EQ(syncAwait(store.pendingSerialNumbers()), (QStringList{"B", "A"}));
    const auto batch = syncAwait(store.loadBatch("B"));
    EXPECT_EQ(ids(batch), (std::vector<qint64>{a3, a4, a1})) << "timestamp first, then row id";
    EXPECT_EQ(batch[2].telemetry.dump(), R"({"x":25.0,"list":[1,2]})") << "key order and reals survive";
    EXPECT_EQ(batch[2].recordType, "dynamic");
    EXPECT_EQ(batch[2].serialNumber, "B");

    syncAwait(store.deleteRecords({a3, a1}));
    EXPECT_EQ(ids(syncAwait(store.loadBatch("B"))), (std::vector<qint64>{a4}));
    EXPECT_EQ(ids(syncAwait(store.loadBatch("A"))), (std::vector<qint64>{a2}));
}

TEST_F(SqliteTelemetryStoreTest, LoadsAtMostOneThousandRecordsAndDeletingNothingRunsNothing)
{
    syncAwait(store.initialize());
    TelemetryBufferFile(store.databasePath()).fill("S", 1001, 1);
    const auto batch = syncAwait(store.loadBatch("S"));
    ASSERT_EQ(batch.size(), 1000u);
    EXPECT_EQ(batch.front().timestamp, 1);
    EXPECT_EQ(batch.back().timestamp, 1000);

    const auto jobs = SqliteWorker::instance().jobsStarted();
    syncAwait(store.deleteRecords({}));
    EXPECT_EQ(SqliteWorker::instance().jobsStarted(), jobs);
}

TEST_F(SqliteTelemetryStoreTest, ReplacesRegistrationsAndClearsBothTablesTogether)
{
    ScopedVirtualClock vc;
    EXPECT_FALSE(syncAwait(store.loadDeviceRegistration("S1")).has_value());
    syncAwait(store.saveDeviceRegistration(registration("S1", "F1")));
    vc.clock.advance(Millis(5000));
    syncAwait(store.saveDeviceRegistration(registration("S1", "F2", Json{{"cellCount", 15}, {"hasGps", true}})));
    syncAwait(store.saveDeviceRegistration(registration("S2", "F1")));

    const auto loaded = syncAwait(store.loadDeviceRegistration("S1"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->firmwareVersion(), "F2");
    EXPECT_EQ(loaded->deviceInfo().dump(), R"({"cellCount":15,"hasGps":true})");
    EXPECT_EQ(syncAwait(store.loadDeviceRegistrations()).size(), 2u);
    TelemetryBufferFile file(store.databasePath());
    EXPECT_EQ(*file.db->query("SELECT updated_at FROM device_registration WHERE serial_number = 'S1'").front().integer("updated_at"),
              vc.clock.nowUtc().toMSecsSinceEpoch());

    const qint64 before = syncAwait(store.addRecord(record("S1", 1)));
    syncAwait(store.clearUploadData());
    EXPECT_EQ(file.count("telemetry_queue"), 0);
    EXPECT_EQ(file.count("device_registration"), 0);
    EXPECT_GT(syncAwait(store.addRecord(record("S1", 1))), before) << "row ids are never reused";
}

TEST_F(SqliteTelemetryStoreTest, OverwritesClearedPersonalDataOnDisk)
{
    const std::string marker = "ada.lovelace.private@example.org";
    syncAwait(store.addRecord(record("S1", 1, Json{{"operation", marker}})));
    syncAwait(store.clearUploadData());
    QFile raw(store.databasePath());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains(QByteArray::fromStdString(marker)));
}

TEST_F(SqliteTelemetryStoreTest, RowsThatCannotBeReadFailTheirSerialOnly)
{
    SetAsideFiles::instance().takeUntold();
    syncAwait(store.initialize());
    TelemetryBufferFile file(store.databasePath());
    // Nested 100,000 deep: refused by the reader, where copying it ran out of stack.
    const std::string deep = "{\"v\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& bad : {std::string("not json"), std::string("[1,2]"), deep}) {
        file.db->execute("DELETE FROM telemetry_queue");
        file.db->execute("INSERT INTO telemetry_queue (serial_number, timestamp, record_type, telemetry_json) VALUES ('BAD', 1, 'dynamic', ?)",
                         {QString::fromStdString(bad)});
        syncAwait(store.addRecord(record("GOOD", 2)));
        EXPECT_THROW(syncAwait(store.loadBatch("BAD")), SqliteError) << bad.substr(0, 20);
        EXPECT_EQ(syncAwait(store.loadBatch("GOOD")).size(), 1u);
        file.db->execute("DELETE FROM telemetry_queue WHERE serial_number = 'GOOD'");
    }
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << "a queued row fails its serial only";
    // A registration that is no JSON fails its serial alone too; the others still load.
    file.db->execute("INSERT INTO device_registration VALUES ('R', 'M', 'H', 'F', 'oops', 1)");
    syncAwait(store.saveDeviceRegistration(registration("OK", "1.0")));
    EXPECT_THROW(syncAwait(store.loadDeviceRegistration("R")), SqliteError);
    const std::vector<DeviceRegistration> loaded = syncAwait(store.loadDeviceRegistrations());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].serialNumber(), QStringLiteral("OK"));
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << "nothing set aside";
}

TEST(SqliteTelemetryStore, ReportsAFolderThatCannotBeCreated)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SqliteTelemetryStore store([&] { return dir.filePath("file"); });
    EXPECT_THROW(syncAwait(store.initialize()), SqliteError);
    EXPECT_THROW(syncAwait(store.addRecord(TelemetryRecord("S", 1, "dynamic", Json::object()))), SqliteError);
}

TEST(SqliteTelemetryStoreBound, DropsTheOldestRecordsOfASerialBeyondTheBoundAndSaysHowMany)
{
    QTemporaryDir dir;
    SqliteTelemetryStore store([&] { return dir.path(); }, 20);
    syncAwait(store.initialize());
    TelemetryBufferFile file(store.databasePath());
    file.fill("FULL", 20, 1); // timestamps 1 ... 20, as an earlier run left them
    file.fill("OTHER", 5, 100);

    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg)
            warnings << text;
    });
    auto add = [&](const char* serial, qint64 timestamp) {
        return syncAwait(store.addRecord(TelemetryRecord(serial, timestamp, TelemetryRecord::kDynamic, Json{{"v", 1}})));
    };
    add("OTHER", 200);
    EXPECT_TRUE(warnings.isEmpty()) << "within the bound nothing goes";
    add("FULL", 21); // the 21st: the oldest go, down to 18
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("dropped the 3 oldest records of serial FULL"))) << warnings[0].toStdString();
    const auto kept = syncAwait(store.loadBatch("FULL"));
    ASSERT_EQ(kept.size(), 18u);
    EXPECT_EQ(kept.front().timestamp, 4);
    EXPECT_EQ(kept.back().timestamp, 21);
    EXPECT_EQ(syncAwait(store.loadBatch("OTHER")).size(), 6u) << "another serial keeps all of its own";

    // Uploads make room: the bound counts what is buffered, not what was ever added.
    std::vector<qint64> uploaded;
    for (const auto& r : kept)
        if (r.timestamp < 14)
            uploaded.push_back(*r.id);
    syncAwait(store.deleteRecords(uploaded));
    for (qint64 t = 22; t < 34; ++t)
        add("FULL", t);
    EXPECT_EQ(warnings.size(), 1) << "20 buffered again, none dropped";
    EXPECT_EQ(syncAwait(store.loadBatch("FULL")).size(), 20u);
    qInstallMessageHandler(previous);
}

TEST(SqliteTelemetryStoreBound, DropsTheRecordsAddedFirstOverAllSerialsBeyondTheTotalBound)
{
    QTemporaryDir dir;
    SqliteTelemetryStore store([&] { return dir.path(); }, 100, 20);
    syncAwait(store.initialize());
    TelemetryBufferFile file(store.databasePath());
    file.fill("A", 10, 1); // added first
    file.fill("B", 10, 1);

    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg)
            warnings << text;
    });
    // Many packs, each within its own bound: the buffer as a whole stays within its own.
    for (int pack = 0; pack < 30; ++pack) {
        const QString serial = QStringLiteral("P%1").arg(pack);
        syncAwait(store.addRecord(TelemetryRecord(serial, 1000 + pack, TelemetryRecord::kDynamic, Json{{"v", pack}})));
        EXPECT_LE(file.count("telemetry_queue"), 20) << "after pack " << pack;
    }
    qInstallMessageHandler(previous);
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("dropped the 3 oldest records over all serials (at most 20 are kept)")))
        << warnings[0].toStdString();
    // What goes is what came first: A before B before the packs, the newest pack is kept.
    EXPECT_TRUE(syncAwait(store.loadBatch("A")).empty());
    const auto newest = syncAwait(store.loadBatch("P29"));
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest.front().telemetry, (Json{{"v", 29}}));
    const QStringList pending = syncAwait(store.pendingSerialNumbers());
    EXPECT_FALSE(pending.contains("B")) << "B's records were all older than the packs'";
    EXPECT_TRUE(pending.contains("P29"));
}

TEST(SqliteTelemetryStorePages, NewBuffersShareTheirPagesAndEarlierFilesStillOpen)
{
    // An earlier buffer as it was made: the same statements with SQLite's default pages.
    const std::vector<QString> earlierSchema = {
        QStringLiteral("CREATE TABLE telemetry_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, serial_number TEXT NOT NULL, "
                       "timestamp INTEGER NOT NULL, record_type TEXT NOT NULL, telemetry_json TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX telemetry_queue_serial_timestamp ON telemetry_queue(serial_number, timestamp, id)"),
        QStringLiteral("CREATE TABLE device_registration (serial_number TEXT PRIMARY KEY, model TEXT NOT NULL, "
                       "hardware_version TEXT NOT NULL, firmware_version TEXT NOT NULL, device_info_json TEXT NOT NULL, "
                       "updated_at INTEGER NOT NULL)")};
    auto pageSize = [](const QString& path) {
        return std::get<qint64>(TelemetryBufferFile(path).db->query(QStringLiteral("PRAGMA page_size")).front().values[0]);
    };
    // A record of the size live data takes (about 2.1 KB of JSON).
    const Json telemetry{{"filler", std::string(2100, 'x')}};

    {
        QTemporaryDir dir;
        SqliteTelemetryStore store([&] { return dir.path(); });
        auto add = [&](int count) {
            for (int i = 0; i < count; ++i)
                syncAwait(store.addRecord(TelemetryRecord("S", i, TelemetryRecord::kDynamic, telemetry)));
            return QFileInfo(store.databasePath()).size();
        };
        // The growth past the schema's own pages.
        const qint64 base = add(10);
        const qint64 grown = add(70) - base;
        EXPECT_EQ(pageSize(store.databasePath()), SqliteTelemetryStore::kPageSize);
        EXPECT_LT(grown / 70, 2700) << "a record no longer takes a page of its own: " << grown << " bytes for 70";
    }
    for (const bool withRecords : {true, false}) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/databases/thingsboard_telemetry.db");
        {
            auto earlier = SqliteDatabase::open(path, SqliteSchema{1, earlierSchema});
            ASSERT_EQ(std::get<qint64>(earlier->query(QStringLiteral("PRAGMA page_size")).front().values[0]), 4096);
            if (withRecords)
                earlier->execute(QStringLiteral("INSERT INTO telemetry_queue (serial_number, timestamp, record_type, "
                                                "telemetry_json) VALUES ('OLD', 5, 'dynamic', '{\"v\":1}')"));
        }
        SqliteTelemetryStore store([&] { return dir.path(); });
        syncAwait(store.addRecord(TelemetryRecord("NEW", 9, TelemetryRecord::kDynamic, telemetry)));
        EXPECT_EQ(syncAwait(store.pendingSerialNumbers()), withRecords ? (QStringList{"OLD", "NEW"}) : QStringList{"NEW"});
        if (withRecords) {
            EXPECT_EQ(syncAwait(store.loadBatch("OLD")).front().telemetry, (Json{{"v", 1}}));
            EXPECT_EQ(pageSize(path), 4096) << "a buffer that holds records keeps its pages";
        } else {
            EXPECT_EQ(pageSize(path), SqliteTelemetryStore::kPageSize) << "an empty one takes the larger pages";
        }
    }
}

TEST(SqliteTelemetryStoreIndex, FindsPendingSerialsWithoutScanningTheBuffer)
{
    QTemporaryDir dir;
    SqliteTelemetryStore store([&] { return dir.path(); });
    syncAwait(store.initialize());
    TelemetryBufferFile file(store.databasePath());
    file.fill("C", 3, 50);
    file.fill("A", 3, 70);
    file.fill("B", 3, 10);
    EXPECT_EQ(syncAwait(store.pendingSerialNumbers()), (QStringList{"B", "C", "A"}));

    // Every step of the plan seeks in the index; none walks the table or the whole index.
    const SqliteRows plan = file.db->query(QStringLiteral("EXPLAIN QUERY PLAN ")
                                           + QString::fromLatin1(SqliteTelemetryStore::kPendingSerialsQuery));
    ASSERT_FALSE(plan.empty());
    for (const SqliteRow& step : plan) {
        const QString detail = step.text(QStringLiteral("detail")).value_or(QString());
        // The only scan is of the few serials found.
        EXPECT_TRUE(!detail.startsWith(QStringLiteral("SCAN")) || detail == QStringLiteral("SCAN serials"))
            << detail.toStdString();
    }
}

TEST(SqliteTelemetryStoreDamage, DamageInTheRegistrationsSetsTheBufferAsideAtItsOpening)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/databases/thingsboard_telemetry.db");
    {
        SqliteTelemetryStore earlier([&] { return dir.path(); });
        for (int i = 0; i < 40; ++i)
            syncAwait(earlier.saveDeviceRegistration(
                registration(QStringLiteral("SN-%1").arg(i), QStringLiteral("F1"), Json{{"notes", std::string(900, 'n')}})));
    }
    // The header and the schema stay readable; the registrations' first page does not.
    const qint64 page = std::get<qint64>(TelemetryBufferFile(path).db->query(QStringLiteral(
        "SELECT rootpage FROM sqlite_master WHERE name = 'device_registration'")).front().values[0]);
    QByteArray bytes = fileBytes(path);
    bytes.replace((page - 1) * SqliteTelemetryStore::kPageSize, SqliteTelemetryStore::kPageSize,
                  QByteArray(SqliteTelemetryStore::kPageSize, '\xa5'));
    ASSERT_TRUE(writeFileBytes(path, bytes));
    SetAsideFiles::instance().takeUntold();

    SqliteTelemetryStore store([&] { return dir.path(); });
    EXPECT_TRUE(syncAwait(store.loadDeviceRegistrations()).empty()) << "a new buffer";
    const std::vector<SetAsideFile> setAside = SetAsideFiles::instance().takeUntold();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].originalPath, path);
    EXPECT_EQ(setAside[0].reason, SetAsideFile::Reason::damaged);
    EXPECT_EQ(fileBytes(setAside[0].setAsidePath), bytes) << "kept as it was";
    syncAwait(store.saveDeviceRegistration(registration(QStringLiteral("SN-NEW"), QStringLiteral("F2"))));
    EXPECT_EQ(syncAwait(store.loadDeviceRegistrations()).size(), 1u);
}

namespace {
// A buffer of the store's own at <folder>/databases with records and a registration.
QString makeBuffer(const QString& folder, int records)
{
    SqliteTelemetryStore earlier([&] { return folder; });
    for (int i = 0; i < records; ++i)
        syncAwait(earlier.addRecord(TelemetryRecord(QStringLiteral("SN-OLD"), i + 1, TelemetryRecord::kDynamic,
                                                    Json{{"n", i}, {"filler", std::string(1500, 'f')}})));
    syncAwait(earlier.saveDeviceRegistration(registration(QStringLiteral("SN-OLD"), QStringLiteral("F1"))));
    return earlier.databasePath();
}

// Overwrites the first page of a table or index, as a crash in the middle of a write may.
QByteArray overwriteRootPage(const QString& path, const char* name)
{
    qint64 page = 0;
    qint64 pageSize = 0;
    {
        TelemetryBufferFile file(path);
        page = std::get<qint64>(
            file.db->query(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = ?"), {QString::fromLatin1(name)})
                .front()
                .values[0]);
        pageSize = std::get<qint64>(file.db->query(QStringLiteral("PRAGMA page_size")).front().values[0]);
    }
    QByteArray bytes = fileBytes(path);
    bytes.replace((page - 1) * pageSize, pageSize, QByteArray(pageSize, '\xa5'));
    writeFileBytes(path, bytes);
    return bytes;
}

// "ok", SQLite's first finding, or the error the check ended with.
QString integrityOf(const QString& path)
{
    try {
        TelemetryBufferFile file(path);
        return file.db->query(QStringLiteral("PRAGMA integrity_check")).front().text(QStringLiteral("integrity_check")).value_or(
            QString());
    } catch (const SqliteError& error) {
        return QString::fromUtf8(error.what());
    }
}
} // namespace

// Damage the open cannot see (it reads the registrations only) is found by the first save
// or read that SQLite answers as corrupt: the file goes aside as at an open, the user is
// told, and a new buffer takes the work.
TEST(SqliteTelemetryStoreDamage, DamageInTheQueueFoundInUseSetsTheBufferAsideAndANewOneTakesTheRecords)
{
    struct Case {
        const char* name;
        std::function<void(SqliteTelemetryStore&)> use; // the first use after the open
    };
    const TelemetryRecord fresh(QStringLiteral("SN-NEW"), 100, TelemetryRecord::kDynamic, Json{{"v", 1}});
    const Case cases[] = {
        {"a save", [&](SqliteTelemetryStore& s) { syncAwait(s.addRecord(fresh)); }},
        {"a batch", [&](SqliteTelemetryStore& s) { EXPECT_TRUE(syncAwait(s.loadBatch(QStringLiteral("SN-OLD"))).empty()); }},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = makeBuffer(dir.path(), 60);
        const QByteArray damaged = overwriteRootPage(path, "telemetry_queue");
        ASSERT_NE(integrityOf(path), QStringLiteral("ok")) << c.name;
        SetAsideFiles::instance().takeUntold();

        SqliteTelemetryStore store([&] { return dir.path(); });
        syncAwait(store.initialize());
        EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << c.name << ": the open does not see it";
        c.use(store);
        const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_EQ(told[0].originalPath, path) << c.name;
        EXPECT_EQ(told[0].reason, SetAsideFile::Reason::damaged) << c.name;
        EXPECT_EQ(fileBytes(told[0].setAsidePath), damaged) << c.name << ": kept as it was";

        // The new buffer takes what comes.
        syncAwait(store.addRecord(fresh));
        syncAwait(store.addRecord(TelemetryRecord(QStringLiteral("SN-NEW"), 101, TelemetryRecord::kDynamic, Json{{"v", 2}})));
        EXPECT_EQ(syncAwait(store.loadBatch(QStringLiteral("SN-NEW"))).size(), std::string(c.name) == "a save" ? 3u : 2u)
            << c.name;
        EXPECT_EQ(integrityOf(path), QStringLiteral("ok")) << c.name;
        EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty()) << c.name << ": told once";
    }
}

// A registration stored nested 100,000 deep crashed every start when it was copied: it is
// refused by the reader and left out of the listing; the file and its records stay.
TEST(SqliteTelemetryStoreDamage, ARegistrationNestedTooDeepIsLeftOutAndTheBufferKept)
{
    QTemporaryDir dir;
    const QString path = makeBuffer(dir.path(), 1);
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    TelemetryBufferFile(path).db->execute(QStringLiteral("UPDATE device_registration SET device_info_json = ?"), {deep});
    SetAsideFiles::instance().takeUntold();

    SqliteTelemetryStore store([&] { return dir.path(); });
    EXPECT_TRUE(syncAwait(store.loadDeviceRegistrations()).empty());
    EXPECT_TRUE(SetAsideFiles::instance().takeUntold().empty());
    EXPECT_EQ(TelemetryBufferFile(path).count(QStringLiteral("telemetry_queue")), 1) << "kept whole";
}

// A buffer that exists but cannot be opened is left as it is, and the user is told which
// file and why, once.
TEST(SqliteTelemetryStore, ABufferThatCannotBeOpenedIsLeftAsItIsAndTold)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        const char* cause;
    };
    const Case cases[] = {
        {"a folder in its place", [](const QString& p) { QDir().mkpath(p + QStringLiteral("/inside")); }, "directory"},
        {"a file SQLite may only read",
         [](const QString& p) {
             makeBuffer(QFileInfo(QFileInfo(p).absolutePath()).absolutePath(), 2);
             QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
         },
         "can only be read"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        SqliteTelemetryStore store([&] { return dir.path(); });
        const QString path = store.databasePath();
        c.make(path);
        const QFileDevice::Permissions mode = QFileInfo(path).permissions();
        const QByteArray before = fileBytes(path);
        SetAsideFiles::instance().takeUntold();
        {
            std::optional<ReadOnlySqliteFile> readOnly;
            if (QFileInfo(path).isFile())
                readOnly.emplace(path);
            EXPECT_THROW(syncAwait(store.initialize()), SqliteError) << c.name;
            EXPECT_THROW(syncAwait(store.addRecord(TelemetryRecord("S", 1, "dynamic", Json::object()))), SqliteError)
                << c.name;
        }
        const std::vector<SetAsideFile> told = SetAsideFiles::instance().takeUntold();
        ASSERT_EQ(told.size(), 1u) << c.name << ": once";
        EXPECT_EQ(told[0].reason, SetAsideFile::Reason::notOpened) << c.name;
        EXPECT_EQ(told[0].originalPath, path) << c.name;
        EXPECT_TRUE(told[0].cause.contains(QLatin1String(c.cause), Qt::CaseInsensitive))
            << c.name << ": " << told[0].cause.toStdString();
        EXPECT_EQ(QFileInfo(path).permissions(), mode) << c.name << ": its mode is never changed behind a read-only handle";
        EXPECT_EQ(fileBytes(path), before) << c.name;
        EXPECT_TRUE(QFileInfo(path).exists()) << c.name;
    }
}
