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

namespace {
// An addition's name and its text as SQLite keeps it (without "IF NOT EXISTS").
struct Addition {
    QString type;
    QString name;
    QString stored;
    const QString* statement;
};

std::vector<Addition> additions()
{
    std::vector<Addition> all;
    const QString marker = QStringLiteral(" IF NOT EXISTS ");
    for (const QString& statement : recordSchemaAdditions()) {
        const qsizetype at = statement.indexOf(marker);
        const QString type = statement.mid(7, at - 7).section(QLatin1Char(' '), -1).toLower();
        const QString name = statement.mid(at + marker.size()).section(QLatin1Char(' '), 0, 0);
        all.push_back({type, name, statement.left(at) + QLatin1Char(' ') + statement.mid(at + marker.size()), &statement});
    }
    return all;
}

bool isCounting(const Addition& addition)
{
    return addition.type == QLatin1String("trigger") || addition.name == QLatin1String("record_totals")
        || addition.name == QLatin1String("record_sizes");
}

void recount(SqliteDatabase& db)
{
    db.execute(QStringLiteral("DELETE FROM record_totals"), {}, SqliteDatabase::Statement::once);
    db.execute(QStringLiteral("INSERT INTO record_totals (name, value) "
                              "SELECT 'records:' || status, COUNT(*) FROM records GROUP BY status"),
               {}, SqliteDatabase::Statement::once);
    db.execute(QStringLiteral("INSERT INTO record_totals (name, value) "
                              "SELECT 'report_bytes', COALESCE(SUM(byte_length), 0) FROM report_files"),
               {}, SqliteDatabase::Statement::once);
    db.execute(QStringLiteral("DELETE FROM record_sizes"), {}, SqliteDatabase::Statement::once);
    db.execute(QStringLiteral("INSERT INTO record_sizes (ended_at, id, bytes) SELECT ended_at, id, "
                              "length(CAST(envelope AS BLOB)) + (SELECT COALESCE(SUM(byte_length), 0) "
                              "FROM report_files WHERE record_id = records.id) FROM records"),
               {}, SqliteDatabase::Statement::once);
}
} // namespace

void PackRecordSchema::complete(SqliteDatabase& db)
{
    // Each index and trigger is compared by its whole text, as the file keeps it: one of the
    // right name that counts otherwise, or sorts or narrows otherwise, is made again. A
    // table is compared by its columns (it holds what was stored) and never made again.
    std::vector<Addition> due;
    for (const Addition& addition : additions()) {
        const SqliteRows found = db.query(QStringLiteral("SELECT type, sql FROM sqlite_master WHERE name = ?"), {addition.name},
                                          SqliteDatabase::Statement::once);
        if (found.empty()) {
            due.push_back(addition);
            continue;
        }
        if (found.front().text(QStringLiteral("type")) != addition.type)
            throw SqliteError::foreignFile("the run-record database " + db.path().toStdString() + " holds other objects");
        if (addition.type != QLatin1String("table") && found.front().text(QStringLiteral("sql")) != addition.stored)
            due.push_back(addition);
    }
    if (due.empty()) {
        if (!db.holdsSchema(completedRecordSchema()))
            throw SqliteError::foreignFile("the run-record database " + db.path().toStdString() + " holds other objects");
        return;
    }
    // A file that can only be read is listed as it is: its reads need none of the step.
    if (db.readOnly())
        return;
    db.transaction([&] {
        bool counting = false;
        for (const Addition& addition : due) {
            counting = counting || isCounting(addition);
            if (addition.type != QLatin1String("table"))
                db.execute(QStringLiteral("DROP %1 IF EXISTS \"%2\"").arg(addition.type.toUpper(), addition.name), {},
                           SqliteDatabase::Statement::once);
        }
        for (const QString& statement : recordSchemaAdditions())
            db.execute(statement, {}, SqliteDatabase::Statement::once);
        // Totals and sizes that a missing or different trigger kept are counted again from the rows.
        if (counting)
            recount(db);
        if (!db.holdsSchema(completedRecordSchema()))
            throw SqliteError::foreignFile("the run-record database " + db.path().toStdString() + " holds other objects");
    });
}
