#pragma once
// One stored run record as the store hands it out: its database row, the rows of its
// report files (by file key) and its decoded envelope. A value: it does not follow later
// changes in the database.
#include <optional>
#include <vector>

#include <QString>

#include "core/json.h"
#include "core/sqlite_value.h"

class PackRecord {
public:
    // Throws SqliteError for a row without a text id, report state, session or a JSON
    // object as envelope.
    PackRecord(SqliteRow row, SqliteRows files);

    const SqliteRow& row() const { return _row; }
    const SqliteRows& files() const { return _files; }

    const QString& id() const { return _id; }
    const QString& sourceSession() const { return _sourceSession; }
    const QString& reportState() const { return _reportState; }
    const std::optional<QString>& reportError() const { return _reportError; }
    qint64 revision() const { return _revision; }
    const Json& envelope() const { return _envelope; }
    Json summary() const;
    // The report file row with this key, if any.
    const SqliteRow* file(const QString& fileKey) const;

    // The external form: the envelope's members in stored order, then "recordId",
    // "reportState", "reportError" (only when there is one) and "files".
    Json toJson() const;

private:
    SqliteRow _row;
    SqliteRows _files;
    QString _id;
    QString _sourceSession;
    QString _reportState;
    std::optional<QString> _reportError;
    qint64 _revision = 0;
    Json _envelope;
};

// One page of a listing: its records in listing order and how many match over all pages.
struct PackRecordPage {
    std::vector<PackRecord> records;
    qint64 total = 0;
    // Records of the page left out because they cannot be read (an envelope nested too deep).
    qint64 unreadable = 0;
};

struct PackRecordStats {
    qint64 recordCount = 0;
    // The regular files under the store folder: the database with its journal, the report
    // files by their rows, the files being written and what else lay in the folder when the
    // store opened it. The report folder is never walked for it.
    qint64 bytes = 0;
};

struct PackCleanupCandidate {
    QString id;
    qint64 revision = 0;
};

struct PackCleanupPreview {
    std::vector<PackCleanupCandidate> candidates;
    // Matching records left out because a transfer, pending report or export held them.
    qint64 busy = 0;
    // What the candidates take: their envelopes' UTF-8 and their report files.
    qint64 bytes = 0;
};

struct PackCleanupResult {
    qint64 deleted = 0;
    qint64 skipped = 0;
    std::vector<QString> failed;
    bool vacuumFailed = false;
};
