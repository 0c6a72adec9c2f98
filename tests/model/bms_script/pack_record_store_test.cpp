/*
 * Runs the record store against a real SQLite file in a temporary folder and checks how it saves,
 * lists, groups, measures and deletes test results; further tests cover the time parser with no
 * store at all. The store tests share a fixture that owns the folder and the store, and they wait
 * for an operation to finish before checking its result. A save turns loose JSON into one
 * canonical envelope whose hash tells a repeat from a conflict, and listing and cleanup then work
 * on those stored rows. Cleanup takes two steps: a preview picks the candidates, and a later call
 * deletes those that still qualify.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/sqlite_database.h"
#include "model/bms_script/pack_timestamp.h"
#include "support/pack_record_rig.h"
#include "support/pack_records_seed.h"
#include "support/scoped_time_zone.h"
#include "support/sync_await.h"

namespace {
// Gives a test its own empty folder and a store pointed at it, so records from one test can't
// affect the counts or pages of another.
class PackRecordStoreTest : public ::testing::Test {
protected:
    // The folder path lies two levels below the temporary directory and is not created here, which
    // lets a test observe that the store creates it. The store receives a callback rather than a
    // path, and the callback reads the member through this.
    PackRecordStoreTest() : folder(dir.filePath(QStringLiteral("support/pack_records"))), store([this] { return folder; }) {}

    // Saves a run and waits for the stored record. Changes are applied to the summary part of the
    // default parameters, so a test names only the fields it cares about; top-level fields such as
    // reportExpected have to be set on the parameters directly.
    PackRecord save(const QString& runId, Json summaryChanges = Json::object(), const QString& session = QStringLiteral("s1"),
                    const PackRecordPackage& package = testPackRecordPackage())
    {
        return syncAwait(store.save(package, session, testRunParameters(runId, std::move(summaryChanges))));
    }
    // Opens the same database file apart from the store, so a test can look at tables and columns
    // the store does not expose. It is used only after a store operation has created the file.
    std::shared_ptr<SqliteDatabase> file() { return SqliteDatabase::open(folder + QStringLiteral("/records.db"), SqliteSchema{1, {}}); }
    qint64 recordCount() { return syncAwait(store.stats()).recordCount; }

    // The order of these three members matters. The path is built from the directory and the
    // store's callback reads the path, so they are initialised in this order; destruction runs in
    // reverse, so the store goes before the directory is removed.
    QTemporaryDir dir;
    QString folder;
    PackRecordStore store;
};

// Builds text of exactly n ASCII characters, so its length is the same in characters and in UTF-8
// bytes when it probes a length limit.
QString longText(int n) { return QString(n, QLatin1Char('r')); }
} // namespace

TEST_F(PackRecordStoreTest, OpensItsDatabaseAtFirstUseWithTheRecordSchema)
{
    EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing is touched before the first operation";
    // This lookup is the first operation, so it is what creates the folder, the database and the
    // reports directory checked below. The id has the 64 characters of a SHA-256 in hex but
    // matches no record, which gives an empty result rather than an error.
    EXPECT_EQ(syncAwait(store.get(QString(64, QLatin1Char('0')))), std::nullopt);
    EXPECT_EQ(store.directory(), folder);
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/records.db")));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/reports")).isDir());

    auto db = file();
    EXPECT_EQ(db->schemaVersion(), 1);
    // The filter drops the objects SQLite makes for itself, such as automatic indexes. Ordering by
    // rowid lists tables, indexes and triggers in the order they were added, so moving a schema
    // statement breaks this check as surely as removing one.
    const SqliteRows objects = db->query(QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    std::vector<QString> names;
    for (const auto& row : objects)
        names.push_back(*row.text("name"));
    // The tables as they always were, then what the listing and the instances' reports need.
    EXPECT_EQ(names, (std::vector<QString>{"records", "record_time", "record_pack", "report_files", "record_status",
                                           "record_listing", "record_serial", "record_report_open", "record_totals", "report_owners",
                                           "record_counted", "record_uncounted", "record_recounted", "report_replaced",
                                           "report_counted", "report_uncounted", "report_recounted", "record_sizes",
                                           "record_sized", "record_unsized", "report_resized", "report_sized",
                                           "report_unsized", "report_sized_again", "record_cleanup", "record_pack_name"}));
    auto columns = [&](const QString& table) {
        QStringList out;
        for (const auto& row : db->query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
            out << *row.text("name");
        return out.join(QLatin1Char(','));
    };
    EXPECT_EQ(columns("records"), "id,package_id,package_name,source_session,run_id,serial,status,ended_at,saved_at,envelope,"
                                  "fingerprint,revision,report_state,report_error");
    EXPECT_EQ(columns("report_files"), "record_id,file_key,storage_name,file_name,mime_type,byte_length,sha256");
}

TEST_F(PackRecordStoreTest, SavesOneCanonicalEnvelopePerRunAndRepeatsNothing)
{
    PackRecordChanges changes(store);
    // The start time is given with an offset: 10:00+02:00 is 08:00 UTC, the form the envelope
    // below must hold.
    const PackRecord record = save("run-1", Json{{"startedAt", "2025-03-01T10:00:00+02:00"}, {"operator", "Li"}});
    // A record's id is the SHA-256 of the package id, a zero byte and the run id. The zero byte
    // keeps pairs apart that would otherwise join to the same text, such as "ab" with "c" and "a"
    // with "bc".
    QByteArray idSource("com.example.eol");
    idSource.append('\0').append("run-1");
    EXPECT_EQ(record.id(), QString::fromLatin1(QCryptographicHash::hash(idSource, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(record.reportState(), "none");
    EXPECT_EQ(record.reportError(), std::nullopt);
    EXPECT_TRUE(record.files().empty());
    EXPECT_EQ(changes.count, 1);

    const QString envelope = *record.row().text("envelope");
    // The canonical form has sorted keys, no spaces, and times in UTC with milliseconds. Changing
    // any of this changes the fingerprint, and a repeated save of an already stored run would then
    // look like a different result.
    EXPECT_EQ(envelope,
              "{\"config\":{\"limit\":3.5},\"data\":{\"cells\":[3301,3302]},\"formatVersion\":1,"
              "\"package\":{\"bodyHash\":\"" + QString(64, QLatin1Char('b')) + "\",\"id\":\"com.example.eol\",\"name\":\"End of line\","
              "\"sdkMajor\":1,\"version\":\"1.2.0\"},\"runId\":\"run-1\",\"schemaVersion\":1,"
              "\"summary\":{\"finishedAt\":\"2025-03-01T08:05:00.000Z\",\"operator\":\"Li\",\"serialNumber\":\"SN-1\","
              "\"startedAt\":\"2025-03-01T08:00:00.000Z\",\"status\":\"passed\"}}");
    // The fingerprint covers the UTF-8 bytes of the whole envelope, so it can be recomputed from
    // the stored text alone.
    EXPECT_EQ(*record.row().text("fingerprint"),
              QString::fromLatin1(QCryptographicHash::hash(envelope.toUtf8(), QCryptographicHash::Sha256).toHex()));
    // The end time is also kept in its own column as milliseconds since 1970, matching the
    // finishedAt text in the envelope.
    EXPECT_EQ(record.row().integer("ended_at"), QDateTime::fromString("2025-03-01T08:05:00Z", Qt::ISODate).toMSecsSinceEpoch());
    EXPECT_EQ(record.row().text("serial"), "SN-1");
    EXPECT_EQ(record.row().text("status"), "passed");

    // The same result with its members in another order, from the same session.
    Json reordered{{"schemaVersion", 1},
                   {"data", {{"cells", {3301, 3302}}}},
                   {"config", {{"limit", 3.5}}},
                   {"summary",
                    {{"operator", "Li"},
                     {"serialNumber", "SN-1"},
                     {"finishedAt", "2025-03-01T08:05:00Z"},
                     {"startedAt", "2025-03-01T08:00:00Z"},
                     {"status", "passed"}}},
                   {"runId", "run-1"}};
    // Besides the new member order, the times here lack milliseconds and the start is already in
    // UTC. Both versions reduce to the same envelope, so the stored row comes back with every
    // column unchanged, including saved_at and revision.
    const PackRecord again = syncAwait(store.save(testPackRecordPackage(), "s1", reordered));
    EXPECT_EQ(again.row().values, record.row().values);
    EXPECT_EQ(changes.count, 1) << "a repeated save notifies nobody";
    EXPECT_EQ(recordCount(), 1);

    // The content is identical here and only the session differs. The session is not part of the
    // envelope, so a matching fingerprint alone is not enough for a save to count as a repeat.
    EXPECT_PACK_FAILURE(syncAwait(store.save(testPackRecordPackage(), "s2", reordered)), "RECORD_CONFLICT",
                        "This run ID already has a different result.");
    // The reverse case: the same session, but another status and so another envelope.
    EXPECT_PACK_FAILURE(save("run-1", Json{{"status", "failed"}}), "RECORD_CONFLICT", "This run ID already has a different result.");
    EXPECT_EQ(save("run-1", Json::object(), "s1", testPackRecordPackage("com.example.other")).reportState(), "none")
        << "another pack's run of the same id is another record";
    // One record for each package; the two conflicts added nothing.
    EXPECT_EQ(recordCount(), 2);
}

TEST_F(PackRecordStoreTest, RefusesBadSaveParametersAndStoresNothing)
{
    const QString shape = "Expected summary, config, data and schemaVersion.";
    // A case names one change to otherwise valid parameters and the exact code and message it must
    // produce. Version 1.0 is refused although it equals 1, because JSON parsing makes it a
    // floating-point number. The early finish is 07:59:59.999 against a start of 08:00:00.
    const std::vector<PackParameterCase> cases{
        {"runId of 1025", [](Json& p) { p["runId"] = toStd(longText(1025)); }, "INVALID_ARGUMENT", "Invalid runId."},
        {"empty runId", [](Json& p) { p["runId"] = ""; }, "INVALID_ARGUMENT", "Invalid runId."},
        {"runId a number", [](Json& p) { p["runId"] = 7; }, "INVALID_ARGUMENT", "Invalid runId."},
        {"schemaVersion 0", [](Json& p) { p["schemaVersion"] = 0; }, "INVALID_ARGUMENT", shape},
        {"schemaVersion -1", [](Json& p) { p["schemaVersion"] = -1; }, "INVALID_ARGUMENT", shape},
        {"schemaVersion 1.5", [](Json& p) { p["schemaVersion"] = 1.5; }, "INVALID_ARGUMENT", shape},
        {"schemaVersion 1.0", [](Json& p) { p["schemaVersion"] = Json::parse("1.0"); }, "INVALID_ARGUMENT", shape},
        {"schemaVersion text", [](Json& p) { p["schemaVersion"] = "1"; }, "INVALID_ARGUMENT", shape},
        {"no config", [](Json& p) { p.erase("config"); }, "INVALID_ARGUMENT", shape},
        {"data an array", [](Json& p) { p["data"] = Json::array(); }, "INVALID_ARGUMENT", shape},
        {"reportExpected text", [](Json& p) { p["reportExpected"] = "yes"; }, "INVALID_ARGUMENT", shape},
        {"running", [](Json& p) { p["summary"]["status"] = "running"; }, "INVALID_ARGUMENT", "Expected a final test status."},
        {"no status", [](Json& p) { p["summary"].erase("status"); }, "INVALID_ARGUMENT", "Invalid status."},
        {"finished 1 ms early", [](Json& p) { p["summary"]["finishedAt"] = "2025-03-01T07:59:59.999Z"; }, "INVALID_ARGUMENT",
         "Invalid test timestamps."},
        {"no such day", [](Json& p) { p["summary"]["startedAt"] = "2025-02-29T08:00:00Z"; }, "INVALID_ARGUMENT",
         "Invalid test timestamps."},
        {"not a time", [](Json& p) { p["summary"]["startedAt"] = "yesterday"; }, "INVALID_ARGUMENT", "Invalid test timestamps."},
        {"serial a number", [](Json& p) { p["summary"]["serialNumber"] = 5; }, "INVALID_ARGUMENT", "Invalid serialNumber."},
        {"operator of 1025", [](Json& p) { p["summary"]["operator"] = toStd(longText(1025)); }, "INVALID_ARGUMENT",
         "Invalid operator."},
        {"batch a list", [](Json& p) { p["summary"]["batch"] = Json::array(); }, "INVALID_ARGUMENT", "Invalid batch."},
        {"text not UTF-8", [](Json& p) { p["data"]["note"] = std::string("\xff\xfe"); }, "INVALID_ARGUMENT",
         "Record must be JSON."},
    };
    for (const PackParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Parameters are built afresh for each case; otherwise an earlier change would stay in
        // place and could cause the failure expected from a later one.
        Json parameters = testRunParameters("run-bad");
        c.change(parameters);
        EXPECT_PACK_FAILURE(syncAwait(store.save(testPackRecordPackage(), "s1", parameters)), c.code, c.message);
    }
    // All the cases share one run id, so even a single one that slipped through would show up
    // here.
    EXPECT_EQ(recordCount(), 0);

    // The edges that pass.
    EXPECT_EQ(save(longText(1024)).row().text("run_id"), longText(1024));
    // A finish equal to the start is allowed, since only an earlier one is refused. Null for the
    // serial number, operator and reportExpected is accepted where a value of the wrong type was
    // refused above.
    Json equalTimes = testRunParameters("run-equal", Json{{"finishedAt", "2025-03-01T08:00:00Z"}, {"serialNumber", Json()}});
    equalTimes["summary"]["operator"] = nullptr;
    equalTimes["reportExpected"] = nullptr;
    const PackRecord equal = syncAwait(store.save(testPackRecordPackage(), "s1", equalTimes));
    EXPECT_EQ(equal.row().text("serial"), "") << "no serial number is kept as the empty text";
    EXPECT_EQ(equal.summary()["finishedAt"], "2025-03-01T08:00:00.000Z");
}

TEST_F(PackRecordStoreTest, AcceptsAnEnvelopeOfExactlyOneMebibyte)
{
    // Run ids of equal length keep the rest of the envelope the same size, and each x adds exactly
    // one byte because it needs no escaping in JSON.
    auto withPad = [](const QString& runId, int pad) {
        Json p = testRunParameters(runId);
        p["data"]["pad"] = std::string(std::size_t(pad), 'x');
        return p;
    };
    const PackRecord probe = syncAwait(store.save(testPackRecordPackage(), "s1", withPad("probe-0", 0)));
    // The empty pad measures the fixed part, and the remainder is what fits. If the probe took 400
    // bytes, the fill would be 1048576 - 400 = 1048176, which lands exactly on the limit; one more
    // byte must be refused.
    const int fill = int(PackRecordStore::kMaxEnvelopeBytes - probe.row().text("envelope")->toUtf8().size());
    const PackRecord full = syncAwait(store.save(testPackRecordPackage(), "s1", withPad("probe-1", fill)));
    EXPECT_EQ(full.row().text("envelope")->toUtf8().size(), 1048576);
    EXPECT_PACK_FAILURE(syncAwait(store.save(testPackRecordPackage(), "s1", withPad("probe-2", fill + 1))), "FILE_TOO_LARGE",
                        "Record exceeds 1 MiB.");
    EXPECT_EQ(recordCount(), 2);
}

TEST(PackTimestampTest, ReadsIsoCalendarTimesAndWritesThemInUtc)
{
    // Text without a zone is read as local time, so the expected value is worked out from the zone
    // of the machine running the test.
    const QString localNoon = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::LocalTime).toUTC().toString(Qt::ISODateWithMs);
    // Offsets are subtracted to reach UTC: 08:15:30-01:30 becomes 09:45:30. Output has three
    // decimals unless microseconds are present, then six, and a seventh digit is cut, not rounded.
    // Hour 24, an offset of 24 hours and a zone after a bare date are refused.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"2025-03-01T08:15:30.250Z", "2025-03-01T08:15:30.250Z"},
        {"2025-03-01T10:15:30,25+02:00", "2025-03-01T08:15:30.250Z"},
        {"20250301T081530-0130", "2025-03-01T09:45:30.000Z"},
        {"2025-03-01 08:15:30.123456z", "2025-03-01T08:15:30.123456Z"},
        {"2025-03-01T08:15:30.1234567Z", "2025-03-01T08:15:30.123456Z"},
        {"2025-03-01T08Z", "2025-03-01T08:00:00.000Z"},
        {"+002025-03-01T00:00Z", "2025-03-01T00:00:00.000Z"},
        {"-000001-12-31T23:59:59Z", "-000001-12-31T23:59:59.000Z"},
        {"2025-03-01T12:00", localNoon},
        {"2024-02-29T00:00Z", "2024-02-29T00:00:00.000Z"},
        {"2025-02-29T00:00Z", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-03-01T24:00Z", std::nullopt},
        {"2025-03-01T08:60Z", std::nullopt},
        {"2025-03-01T08:00+24", std::nullopt},
        {"2025-03-01Z", std::nullopt},
        {"25-03-01", std::nullopt},
        {"2025-03-01T", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<qint64> micros = PackTimestamp::parseMicros(text);
        // Stops the test on a mismatch, because the next step reads the expected value whenever
        // parsing gave a result.
        ASSERT_EQ(micros.has_value(), expected.has_value());
        if (micros) {
            EXPECT_EQ(PackTimestamp::formatUtc(*micros), *expected);
        }
    }
    EXPECT_EQ(PackTimestamp::parseMicros("2025-03-01"), QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000)
        << "a date alone is its local midnight";
}

TEST(PackTimestampTest, ReadsATimeWithoutAZoneOnTheSameCalendarAsOneWithIt)
{
    // The sign in these zone names is inverted, so GMT-3 is three hours ahead of UTC. A fixed
    // offset lets the expected results be written out by hand, even for years where real zones
    // have irregular history.
    const ScopedTimeZone threeAhead("Etc/GMT-3"); // UTC+3 all year, in every year
    // Local midnight at the start of year 0 is 21:00 UTC on the last day of year -1, so the
    // calendar must have a year 0. That year is a leap year and takes 29 February, while year -1
    // is not: three hours before its 1 March is 28 February.
    const std::vector<std::pair<QString, QString>> cases{
        {"0000-01-01T00:00:00", "-000001-12-31T21:00:00.000Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
        {"00000101T030000", "0000-01-01T00:00:00.000Z"},
        {"0000-02-29T12:00", "0000-02-29T09:00:00.000Z"},
        {"-000001-03-01", "-000001-02-28T21:00:00.000Z"},
        {"-000001-12-31T23:59:59.999999", "-000001-12-31T20:59:59.999999Z"},
        {"+010000-01-01T03:00", "+010000-01-01T00:00:00.000Z"},
        {"2024-02-29T23:59:59.999999", "2024-02-29T20:59:59.999999Z"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<qint64> micros = PackTimestamp::parseMicros(text);
        ASSERT_TRUE(micros.has_value());
        EXPECT_EQ(PackTimestamp::formatUtc(*micros), expected);
    }
}

// A script's Date holds 100,000,000 days either side of 1970: its two ends are taken, an
// instant past either is refused, and no year the text may name overflows the sum.
TEST(PackTimestampTest, TakesTheRangeOfAScriptDateAndRefusesBeyondIt)
{
    // The limit applies to the instant after the offset, not to the written date: 01:00+01:00 on
    // the last day is exactly the end and passes, while 00:00-00:01 is a minute beyond it. The end
    // is 8.64e18 microseconds, which fits a signed 64-bit integer; year 999999 would need about
    // 3.1e19.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"+275760-09-13T00:00:00Z", "+275760-09-13T00:00:00.000Z"},
        {"+275760-09-13T01:00+01:00", "+275760-09-13T00:00:00.000Z"},
        {"-271821-04-20T00:00:00Z", "-271821-04-20T00:00:00.000Z"},
        {"-271821-04-19T23:00-01:00", "-271821-04-20T00:00:00.000Z"},
        {"+275760-09-13T00:00:00.000001Z", std::nullopt},
        {"+275760-09-13T00:00-00:01", std::nullopt},
        {"-271821-04-19T23:59:59.999999Z", std::nullopt},
        {"-271821-04-20T00:00+00:01", std::nullopt},
        {"+300000-01-01T00:00:00Z", std::nullopt},
        {"+300000-01-01", std::nullopt},
        {"-300000-01-01T00:00:00Z", std::nullopt},
        {"+999999-12-31T23:59:59.999999-23:59", std::nullopt},
        {"-999999-01-01T00:00:00+23:59", std::nullopt},
        {"-999999-01-01", std::nullopt},
        {"+292278-01-01T00:00Z", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<qint64> micros = PackTimestamp::parseMicros(text);
        ASSERT_EQ(micros.has_value(), expected.has_value());
        if (micros) {
            EXPECT_EQ(PackTimestamp::formatUtc(*micros), *expected);
        }
    }
}

TEST(PackTimestampTest, CutsToMillisecondsNeverRoundingUp)
{
    // The division rounds toward negative infinity. Plain integer division in C++ cuts toward zero
    // and would turn -1 into 0 and -1001 into -1, placing times before 1970 a millisecond late.
    const std::vector<std::pair<qint64, qint64>> cases{
        {0, 0}, {999, 0}, {1000, 1}, {1999999, 1999}, {-1, -1}, {-1000, -1}, {-1001, -2},
    };
    for (const auto& [micros, millis] : cases)
        EXPECT_EQ(PackTimestamp::toMillis(micros), millis) << micros;
}

TEST_F(PackRecordStoreTest, ListsNewestFirstThroughFiltersAndPages)
{
    // 23 runs of pack A a minute apart (serials SN-0 ... SN-22), every third one failed;
    // two of pack B, the later named differently.
    for (int i = 0; i < 23; ++i) {
        // Run i ends at 09:00 plus i minutes, so the end time and the serial number rise together
        // and newest first means the largest number first.
        const QString end = QDateTime(QDate(2025, 3, 1), QTime(9, i), Qt::UTC).toString(Qt::ISODate);
        save(QStringLiteral("a-%1").arg(i),
             Json{{"finishedAt", toStd(end)}, {"serialNumber", toStd(QStringLiteral("SN-%1").arg(i))},
                  {"status", i % 3 == 0 ? "failed" : "passed"}});
    }
    PackRecordPackage b = testPackRecordPackage("com.example.b");
    // Keeps the default end of 08:05, which makes it the oldest record, and its lower-case serial
    // shows that the search respects case.
    save("b-0", Json{{"serialNumber", "sn-0"}}, "s1", b);
    b.displayName = "Z pack";
    // Ends at 10:00, after the whole of pack A, and carries the default serial SN-1. That is why
    // SN-1 appears twice in the unfiltered listing, once at the very top.
    save("b-1", Json{{"finishedAt", "2025-03-01T10:00:00Z"}}, "s1", b);

    auto page = [&](qint64 offset, std::optional<QString> pack, QString search, std::optional<QString> status,
                    std::optional<QDateTime> start, std::optional<QDateTime> end) {
        return syncAwait(store.list(offset, pack, search, status, start, end));
    };
    auto serials = [](const PackRecordPage& p) {
        QStringList out;
        for (const auto& r : p.records)
            out << *r.row().text("serial");
        return out.join(QLatin1Char(' '));
    };
    const QDateTime nine(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    struct Case {
        const char* name;
        PackRecordPage result;
        qint64 total;
        QString serials;
    };
    // The pages are fetched while this table is built. The total counts all matches whatever the
    // offset, so it stays 25 even past the last page. With all filters, minutes 10 to 19 remain,
    // less the failed runs 12, 15 and 18, which leaves seven.
    const std::vector<Case> cases{
        {"everything, first page", page(0, {}, "", {}, {}, {}), 25,
         "SN-1 SN-22 SN-21 SN-20 SN-19 SN-18 SN-17 SN-16 SN-15 SN-14 SN-13 SN-12 SN-11 SN-10 SN-9 SN-8 SN-7 SN-6 SN-5 SN-4"},
        {"everything, second page", page(20, {}, "", {}, {}, {}), 25, "SN-3 SN-2 SN-1 SN-0 sn-0"},
        {"beyond the last", page(40, {}, "", {}, {}, {}), 25, ""},
        {"pack B", page(0, "com.example.b", "", {}, {}, {}), 2, "SN-1 sn-0"},
        {"serial substring, case-sensitive", page(0, {}, "N-2", {}, {}, {}), 4, "SN-22 SN-21 SN-20 SN-2"},
        {"failed of pack A", page(0, "com.example.eol", "", "failed", {}, {}), 8,
         "SN-21 SN-18 SN-15 SN-12 SN-9 SN-6 SN-3 SN-0"},
        {"ended in [09:00, 09:03)", page(0, {}, "", {}, nine, nine.addSecs(180)), 3, "SN-2 SN-1 SN-0"},
        {"all filters", page(0, "com.example.eol", "SN-1", "passed", nine.addSecs(600), nine.addSecs(1200)), 7,
         "SN-19 SN-17 SN-16 SN-14 SN-13 SN-11 SN-10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.total, c.total);
        EXPECT_EQ(serials(c.result), c.serials);
    }

    // One row per pack, ordered by package id. Pack B was saved under two names and shows the
    // greater of them.
    const SqliteRows packs = syncAwait(store.packages());
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].text("package_id"), "com.example.b");
    EXPECT_EQ(packs[0].text("package_name"), "Z pack");
    EXPECT_EQ(packs[1].text("package_id"), "com.example.eol");
}

// A serial is searched anywhere in it, whether its matches are few (sorted by themselves)
// or most of the records (met along the listing's order): the same pages either way.
TEST_F(PackRecordStoreTest, SearchesASerialAnywhereWhetherItsMatchesAreFewOrMany)
{
    // Enough runs for a broad search to fill several pages: "SN-1" matches 1, 10 to 19 and 100 to
    // 149, 61 in all, so offset 40 gives a full page with one match left over.
    const int runs = 150;
    const QDateTime first(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < runs; ++i)
        save(QStringLiteral("r-%1").arg(i), Json{{"finishedAt", toStd(first.addSecs(60 * i).toString(Qt::ISODate))},
                                               {"serialNumber", toStd(QStringLiteral("SN-%1").arg(i))},
                                               {"status", i % 3 == 0 ? "failed" : "passed"}});
    struct Case {
        QString search;
        std::optional<QString> status;
        qint64 offset;
    };
    const std::vector<Case> cases{
        {"SN-", {}, 0}, {"SN-", {}, 120}, {"SN-", "failed", 20}, {"SN-1", {}, 0}, {"SN-1", {}, 40},
        {"SN-1", "passed", 0}, {"4", {}, 20}, {"9-", {}, 0}, {"SN-149", {}, 0},
    };
    // The expected page comes from a plain scan over all runs, so the check does not depend on
    // which way the store chose to search.
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 from %3").arg(c.search, c.status.value_or("any")).arg(c.offset).toStdString());
        // Newest first: the later run, the larger number.
        QStringList matching;
        for (int i = runs - 1; i >= 0; --i) {
            const bool failed = i % 3 == 0;
            // Comparing the two booleans handles both statuses: for "failed" it keeps the failed
            // runs, for "passed" the others. Without a status every run with a matching serial is
            // kept.
            if (QStringLiteral("SN-%1").arg(i).contains(c.search) && (!c.status || (*c.status == "failed") == failed))
                matching << QStringLiteral("SN-%1").arg(i);
        }
        const PackRecordPage page = syncAwait(store.list(c.offset, std::nullopt, c.search, c.status, std::nullopt, std::nullopt));
        QStringList serials;
        for (const PackRecord& r : page.records)
            serials << *r.row().text("serial");
        EXPECT_EQ(page.total, matching.size());
        // Taking the middle part also covers short and empty pages, since it returns just what is
        // left after the offset.
        EXPECT_EQ(serials, matching.mid(int(c.offset), PackRecordStore::kPageSize));
    }
}

// The packs as kept between reads follow every save and deletion: a new pack, a new name
// for one, and a pack whose last record goes.
TEST_F(PackRecordStoreTest, ThePacksFollowSavesAndDeletions)
{
    // Joins the packs into one line of id=name pairs, so a comparison checks names, number and
    // order together.
    const auto packs = [this] {
        QStringList out;
        for (const SqliteRow& row : syncAwait(store.packages()))
            out << *row.text("package_id") + QLatin1Char('=') + *row.text("package_name");
        return out.join(QLatin1Char(' '));
    };
    EXPECT_EQ(packs(), "");
    const PackRecordPackage a = testPackRecordPackage();
    save("a-0");
    const QString first = packs();
    EXPECT_EQ(first, a.packageId + QLatin1Char('=') + a.displayName);
    for (int again = 0; again < 2; ++again)
        EXPECT_EQ(packs(), first) << "read again, unchanged";
    PackRecordPackage b = testPackRecordPackage("com.example.b");
    b.displayName = "B pack";
    const PackRecord onlyB = save("b-0", Json::object(), "s1", b);
    EXPECT_EQ(packs(), "com.example.b=B pack " + first) << "by pack";
    // Only the new save carries this name. The earlier record keeps "B pack", so the pack now has
    // two stored names to choose from.
    b.displayName = "Z pack";
    save("b-1", Json::object(), "s1", b);
    EXPECT_EQ(packs(), "com.example.b=Z pack " + first) << "the greatest stored name";
    // An empty cutoff with an id limits the preview to that one record. The pack stays listed
    // because its second record is still there.
    const PackCleanupResult one = syncAwait(store.cleanup(syncAwait(store.previewCleanup({}, onlyB.id()))));
    EXPECT_EQ(one.deleted, 1);
    EXPECT_EQ(packs(), "com.example.b=Z pack " + first);
    // With neither a cutoff nor an id the preview covers everything left, one record from each
    // pack.
    const PackCleanupResult all = syncAwait(store.cleanup(syncAwait(store.previewCleanup({}, {}))));
    EXPECT_EQ(all.deleted, 2);
    EXPECT_EQ(packs(), "");
}

TEST_F(PackRecordStoreTest, CleansUpWhatThePreviewFoundUnlessItChangedOrBecameBusy)
{
    // The finish times decide which records fall before the cutoff; the start is moved back too,
    // because a finish before its start would be refused.
    const PackRecord old1 = save("old-1", Json{{"finishedAt", "2025-01-01T00:00:00Z"}, {"startedAt", "2025-01-01T00:00:00Z"}});
    const PackRecord old2 = save("old-2", Json{{"finishedAt", "2025-01-02T00:00:00Z"}, {"startedAt", "2025-01-01T00:00:00Z"}});
    const PackRecord changed = save("old-3", Json{{"finishedAt", "2025-01-03T00:00:00Z"}, {"startedAt", "2025-01-01T00:00:00Z"}});
    Json pendingParameters = testRunParameters("old-4", Json{{"finishedAt", "2025-01-04T00:00:00Z"}, {"startedAt", "2025-01-01T00:00:00Z"}});
    // Expecting a report leaves the record pending after the save, and that makes it busy for
    // cleanup.
    pendingParameters["reportExpected"] = true;
    const PackRecord pending = syncAwait(store.save(testPackRecordPackage(), "s1", pendingParameters));
    const PackRecord recent = save("new");
    // A report file counts toward the space and goes with its record.
    seedReport(store, old1.id(), "x", "x.pdf", QByteArray(1000, 'r'), "s1");

    const PackRecordStats before = syncAwait(store.stats());
    EXPECT_EQ(before.recordCount, 5);
    EXPECT_GE(before.bytes, QFileInfo(folder + "/records.db").size() + 1000);

    // Four of the five records ended before February. The pending one is only counted as busy,
    // which leaves three candidates.
    const PackCleanupPreview preview = syncAwait(store.previewCleanup(QDateTime(QDate(2025, 2, 1), QTime(0, 0), Qt::UTC), {}));
    EXPECT_EQ(preview.busy, 1) << "the pending report holds its record";
    ASSERT_EQ(preview.candidates.size(), 3u);
    // A record's size is its envelope in UTF-8 bytes plus its report files, here 1000 bytes.
    const qint64 old1Bytes = old1.row().text("envelope")->toUtf8().size() + 1000;
    EXPECT_EQ(syncAwait(store.previewCleanup({}, old1.id())).bytes, old1Bytes);
    EXPECT_EQ(preview.bytes, old1Bytes + old2.row().text("envelope")->toUtf8().size()
                                 + changed.row().text("envelope")->toUtf8().size())
        << "the busy record's size is left out";

    // After the preview: one record changes its report state, one is saved anew.
    syncAwait(store.reportFailure(changed.id(), "s1", "printer jammed"));
    // This run also ended before the cutoff, but the preview was taken earlier, so cleanup must
    // leave it alone: it works from the list it was given and does not search again.
    save("newer", Json{{"finishedAt", "2025-01-01T00:00:00Z"}, {"startedAt", "2025-01-01T00:00:00Z"}});
    // Created after the two writes above, so the count starts with the cleanup itself.
    PackRecordChanges changes(store);
    const PackCleanupResult result = syncAwait(store.cleanup(preview));
    EXPECT_EQ(result.deleted, 2);
    EXPECT_EQ(result.skipped, 2) << "the busy one and the changed one";
    EXPECT_TRUE(result.failed.empty());
    EXPECT_FALSE(result.vacuumFailed);
    // Two records went but listeners hear of it once, for the cleanup as a whole.
    EXPECT_EQ(changes.count, 1);
    EXPECT_FALSE(QFileInfo::exists(folder + "/reports/" + old1.id()));
    EXPECT_EQ(syncAwait(store.get(old2.id())), std::nullopt);
    EXPECT_NE(syncAwait(store.get(changed.id())), std::nullopt);
    EXPECT_NE(syncAwait(store.get(pending.id())), std::nullopt);
    // Five at first, plus the late save, less the two deleted.
    EXPECT_EQ(recordCount(), 4);

    // A session that ends leaves its pending record failed, and free to go.
    syncAwait(store.endSession("s1"));
    // Ending the session moves the report from pending to failed with a fixed error code, so the
    // record no longer counts as busy and the next cleanup can take it.
    const PackRecord interrupted = *syncAwait(store.get(pending.id()));
    EXPECT_EQ(interrupted.reportState(), "failed");
    EXPECT_EQ(interrupted.reportError(), "REPORT_INTERRUPTED");
    const PackCleanupResult one = syncAwait(store.cleanup(syncAwait(store.previewCleanup({}, pending.id()))));
    EXPECT_EQ(one.deleted, 1);

    // An empty preview deletes nothing but still compacts and notifies.
    const PackCleanupResult empty = syncAwait(store.cleanup(PackCleanupPreview{}));
    EXPECT_EQ(empty.deleted, 0);
    // The four are the first cleanup, the end of the session, the cleanup of the interrupted
    // record and the empty cleanup.
    EXPECT_EQ(changes.count, 4);
    // The record with the failed report, the recent one and the late save remain, and none of them
    // is busy.
    EXPECT_EQ(syncAwait(store.previewCleanup({}, {})).candidates.size(), 3u);
    (void)recent;
}

TEST_F(PackRecordStoreTest, KeepsARecordWhoseFolderCouldNotBeRemoved)
{
    // The second argument replaces the step that removes a record's folder, so the failure can be
    // forced without depending on file permissions.
    PackRecordStore failing([this] { return folder; }, [](const QString&) { throw std::runtime_error("disk says no"); });
    const PackRecord kept = syncAwait(failing.save(testPackRecordPackage(), "s1", testRunParameters("r")));
    const PackRecord gone = syncAwait(failing.save(testPackRecordPackage(), "s1", testRunParameters("q")));
    // Only the first record gets a report folder. The second has nothing on disk to remove, so it
    // can be deleted although the removal step would throw.
    QDir().mkpath(folder + "/reports/" + kept.id());
    const PackCleanupResult result = syncAwait(failing.cleanup(syncAwait(failing.previewCleanup({}, {}))));
    EXPECT_EQ(result.deleted, 1);
    // The failure is reported by id and does not stop the other deletion. The row stays as long as
    // its folder does, so the files left on disk still belong to a known record.
    EXPECT_EQ(result.failed, (std::vector<QString>{kept.id()}));
    EXPECT_NE(syncAwait(failing.get(kept.id())), std::nullopt);
    EXPECT_EQ(syncAwait(failing.get(gone.id())), std::nullopt);
}
