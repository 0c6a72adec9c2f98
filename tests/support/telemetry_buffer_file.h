#pragma once
// Direct access to a telemetry buffer file for tests: filling many rows in one
// transaction and planting rows the application would never write.
#include <QString>

#include "core/json.h"
#include "core/sqlite_database.h"
#include "thingsboard/sqlite_telemetry_store.h"

struct TelemetryBufferFile {
    // Opens an existing buffer file (the store must have created it).
    explicit TelemetryBufferFile(const QString& path) : db(SqliteDatabase::open(path, SqliteSchema{1, {}})) {}

    // count records of one serial with timestamps first, first+1, ...; telemetry {"n": i}
    // plus an optional filler text to make bodies large.
    void fill(const QString& serial, int count, qint64 firstTimestamp, int fillerBytes = 0)
    {
        const QString filler(fillerBytes, QLatin1Char('x'));
        db->transaction([&] {
            for (int i = 0; i < count; ++i) {
                Json telemetry{{"n", i}};
                if (fillerBytes > 0)
                    telemetry["filler"] = filler.toStdString();
                db->execute(QStringLiteral("INSERT INTO telemetry_queue (serial_number, timestamp, record_type, "
                                           "telemetry_json) VALUES (?, ?, 'dynamic', ?)"),
                            {serial, firstTimestamp + i, QString::fromStdString(telemetry.dump())});
            }
        });
    }
    qint64 count(const QString& table)
    {
        // Table names are the test's own constants.
        return std::get<qint64>(db->query(QStringLiteral("SELECT COUNT(*) FROM ") + table).front().values[0]);
    }

    std::shared_ptr<SqliteDatabase> db;
};
