#include "model/bms_script/pack_record_schema.h"

namespace {
// The totals kept beside the rows by triggers, so that they hold whichever program writes:
// "records:<status>" and "report_bytes". A report file replaced by INSERT OR REPLACE is
// taken off before the new one is counted (REPLACE fires no delete trigger).
const std::vector<QString>& recordSchemaAdditions()
{
    static const std::vector<QString> statements{
        QStringLiteral("CREATE INDEX IF NOT EXISTS record_status ON records(status, ended_at DESC, id DESC)"),
        // Every filter and the order in one narrow index: a filtered page or count reads it,
        // not the rows with their envelopes.
        QStringLiteral("CREATE INDEX IF NOT EXISTS record_listing ON records(ended_at DESC, id DESC, status, serial, package_id)"),
        // The serials alone: a search anywhere in them reads these, not the listing.
        QStringLiteral("CREATE INDEX IF NOT EXISTS record_serial ON records(serial)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS record_report_open ON records(report_state) "
                       "WHERE report_state IN ('pending', 'writing')"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS record_totals (name TEXT PRIMARY KEY, value INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS report_owners (record_id TEXT PRIMARY KEY, owner TEXT NOT NULL)"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_counted AFTER INSERT ON records BEGIN "
                       "INSERT INTO record_totals (name, value) VALUES ('records:' || NEW.status, 1) "
                       "ON CONFLICT (name) DO UPDATE SET value = value + 1; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_uncounted AFTER DELETE ON records BEGIN "
                       "UPDATE record_totals SET value = value - 1 WHERE name = 'records:' || OLD.status; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_recounted AFTER UPDATE OF status ON records BEGIN "
                       "UPDATE record_totals SET value = value - 1 WHERE name = 'records:' || OLD.status; "
                       "INSERT INTO record_totals (name, value) VALUES ('records:' || NEW.status, 1) "
                       "ON CONFLICT (name) DO UPDATE SET value = value + 1; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_replaced BEFORE INSERT ON report_files BEGIN "
                       "UPDATE record_totals SET value = value - COALESCE((SELECT byte_length FROM report_files "
                       "WHERE record_id = NEW.record_id AND file_key = NEW.file_key), 0) WHERE name = 'report_bytes'; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_counted AFTER INSERT ON report_files BEGIN "
                       "UPDATE record_totals SET value = value + NEW.byte_length WHERE name = 'report_bytes'; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_uncounted AFTER DELETE ON report_files BEGIN "
                       "UPDATE record_totals SET value = value - OLD.byte_length WHERE name = 'report_bytes'; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_recounted AFTER UPDATE OF byte_length ON report_files BEGIN "
                       "UPDATE record_totals SET value = value - OLD.byte_length + NEW.byte_length WHERE name = 'report_bytes'; END"),
        // What each record takes, its envelope's UTF-8 and its report files, in the order of
        // its end: what a deletion before a time frees is one range of this table, summed
        // without reading the envelopes. A table beside the records, not a column of theirs,
        // so that an earlier program still finds the records table it made.
        QStringLiteral("CREATE TABLE IF NOT EXISTS record_sizes (ended_at INTEGER NOT NULL, id TEXT NOT NULL, "
                       "bytes INTEGER NOT NULL, PRIMARY KEY (ended_at, id)) WITHOUT ROWID"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_sized AFTER INSERT ON records BEGIN "
                       "INSERT OR REPLACE INTO record_sizes (ended_at, id, bytes) VALUES (NEW.ended_at, NEW.id, "
                       "length(CAST(NEW.envelope AS BLOB)) + "
                       "(SELECT COALESCE(SUM(byte_length), 0) FROM report_files WHERE record_id = NEW.id)); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_unsized AFTER DELETE ON records BEGIN "
                       "DELETE FROM record_sizes WHERE ended_at = OLD.ended_at AND id = OLD.id; END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_resized BEFORE INSERT ON report_files BEGIN "
                       "UPDATE record_sizes SET bytes = bytes - COALESCE((SELECT byte_length FROM report_files "
                       "WHERE record_id = NEW.record_id AND file_key = NEW.file_key), 0) "
                       "WHERE id = NEW.record_id AND ended_at = (SELECT ended_at FROM records WHERE id = NEW.record_id); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_sized AFTER INSERT ON report_files BEGIN "
                       "UPDATE record_sizes SET bytes = bytes + NEW.byte_length "
                       "WHERE id = NEW.record_id AND ended_at = (SELECT ended_at FROM records WHERE id = NEW.record_id); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_unsized AFTER DELETE ON report_files BEGIN "
                       "UPDATE record_sizes SET bytes = bytes - OLD.byte_length "
                       "WHERE id = OLD.record_id AND ended_at = (SELECT ended_at FROM records WHERE id = OLD.record_id); END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS report_sized_again AFTER UPDATE OF byte_length ON report_files BEGIN "
                       "UPDATE record_sizes SET bytes = bytes - OLD.byte_length + NEW.byte_length "
                       "WHERE id = NEW.record_id AND ended_at = (SELECT ended_at FROM records WHERE id = NEW.record_id); END"),
        // The records a deletion before a time takes, with their revisions, from this index
        // alone.
        QStringLiteral("CREATE INDEX IF NOT EXISTS record_cleanup ON records(ended_at, id, revision)"),
        // The packs and their names, which the first page lists, from this index alone: the
        // rows with their envelopes are never read for them.
        QStringLiteral("CREATE INDEX IF NOT EXISTS record_pack_name ON records(package_id, package_name)"),
    };
    return statements;
}

// The objects the step makes, as a file that went through it holds them.
const SqliteSchema& completedRecordSchema()
{
    static const SqliteSchema s = [] {
        SqliteSchema all = PackRecordSchema::tables();
        all.creationStatements.insert(all.creationStatements.end(), recordSchemaAdditions().begin(), recordSchemaAdditions().end());
        return all;
    }();
    return s;
}
} // namespace

const SqliteSchema& PackRecordSchema::tables()
{
    static const SqliteSchema s{
        1,
        {QStringLiteral("CREATE TABLE records ("
                        "id TEXT PRIMARY KEY, "
                        "package_id TEXT NOT NULL, "
                        "package_name TEXT NOT NULL, "
                        "source_session TEXT NOT NULL, "
                        "run_id TEXT NOT NULL, "
                        "serial TEXT NOT NULL, "
                        "status TEXT NOT NULL, "
                        "ended_at INTEGER NOT NULL, "
                        "saved_at INTEGER NOT NULL, "
                        "envelope TEXT NOT NULL, "
                        "fingerprint TEXT NOT NULL, "
                        "revision INTEGER NOT NULL DEFAULT 0, "
                        "report_state TEXT NOT NULL, "
                        "report_error TEXT)"),
         QStringLiteral("CREATE INDEX record_time ON records(ended_at DESC, id)"),
         QStringLiteral("CREATE INDEX record_pack ON records(package_id, ended_at DESC)"),
         QStringLiteral("CREATE TABLE report_files ("
                        "record_id TEXT NOT NULL, "
                        "file_key TEXT NOT NULL, "
                        "storage_name TEXT NOT NULL, "
                        "file_name TEXT NOT NULL, "
                        "mime_type TEXT NOT NULL, "
                        "byte_length INTEGER NOT NULL, "
                        "sha256 TEXT NOT NULL, "
                        "PRIMARY KEY (record_id, file_key))")}};
    return s;
}

void PackRecordSchema::complete(SqliteDatabase& db)
{
    const auto exists = [&db](const char* name) {
        return !db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?"), {QString::fromLatin1(name)},
                         SqliteDatabase::Statement::once)
                    .empty();
    };
    if (exists("record_totals") && exists("report_owners") && exists("report_recounted") && exists("record_listing")
        && exists("record_serial") && exists("record_cleanup") && exists("record_pack_name")) {
        if (!db.holdsSchema(completedRecordSchema()))
            throw SqliteError::foreignFile("the run-record database " + db.path().toStdString() + " holds other objects");
        return;
    }
    db.transaction([&] {
        const bool countedBefore = exists("record_totals");
        const bool sizedBefore = exists("record_sizes");
        for (const QString& statement : recordSchemaAdditions())
            db.execute(statement, {}, SqliteDatabase::Statement::once);
        if (!sizedBefore)
            db.execute(QStringLiteral("INSERT INTO record_sizes (ended_at, id, bytes) SELECT ended_at, id, "
                                      "length(CAST(envelope AS BLOB)) + (SELECT COALESCE(SUM(byte_length), 0) "
                                      "FROM report_files WHERE record_id = records.id) FROM records"),
                       {}, SqliteDatabase::Statement::once);
        if (!countedBefore) {
            db.execute(QStringLiteral("INSERT INTO record_totals (name, value) "
                                      "SELECT 'records:' || status, COUNT(*) FROM records GROUP BY status"),
                       {}, SqliteDatabase::Statement::once);
            db.execute(QStringLiteral("INSERT INTO record_totals (name, value) "
                                      "SELECT 'report_bytes', COALESCE(SUM(byte_length), 0) FROM report_files"),
                       {}, SqliteDatabase::Statement::once);
        }
        if (!db.holdsSchema(completedRecordSchema()))
            throw SqliteError::foreignFile("the run-record database " + db.path().toStdString() + " holds other objects");
    });
}
