#pragma once
// Run records put into a real store the way a pack saves them, for the run-records pages.
#include <QByteArray>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>

#include "core/json.h"
#include "model/bms_script/pack_record_store.h"
#include "support/sync_await.h"

struct SeedRun {
    QString packageId;
    QString packageName;
    QString runId;
    QString status;
    QString serial;      // empty: the summary has none
    QString finishedAt;  // ISO 8601 with its offset
};

inline Json seedRunParameters(const SeedRun& run, bool reportExpected = false, const QString& padding = {})
{
    Json summary{{"status", toStd(run.status)}, {"startedAt", toStd(run.finishedAt)}, {"finishedAt", toStd(run.finishedAt)}};
    if (!run.serial.isEmpty())
        summary["serialNumber"] = toStd(run.serial);
    Json data{{"cells", {3301, 3302}}};
    if (!padding.isEmpty())
        data["log"] = toStd(padding);
    Json parameters{{"runId", toStd(run.runId)}, {"summary", summary}, {"config", {{"limit", 3.5}}},
                    {"data", data}, {"schemaVersion", 1}};
    if (reportExpected)
        parameters["reportExpected"] = true;
    return parameters;
}

inline PackRecordPackage seedPackage(const SeedRun& run)
{
    return PackRecordPackage{run.packageId, run.packageName, QStringLiteral("1.2.0"), QString(64, QLatin1Char('b')), 1};
}

// Saves the run in session "seed" (real time) and returns the stored record.
inline PackRecord seedRun(PackRecordStore& store, const SeedRun& run, bool reportExpected = false,
                          const QString& padding = {}, const QString& session = QStringLiteral("seed"))
{
    return syncAwait(store.save(seedPackage(run), session, seedRunParameters(run, reportExpected, padding)));
}

// Attaches one report file with these bytes to a record the session saved.
inline void seedReport(PackRecordStore& store, const QString& recordId, const QString& fileKey, const QString& fileName,
                       const QByteArray& bytes, const QString& session = QStringLiteral("seed"))
{
    const Json begin{{"recordId", toStd(recordId)}, {"fileKey", toStd(fileKey)}, {"fileName", toStd(fileName)},
                     {"mimeType", "application/octet-stream"}, {"byteLength", bytes.size()}};
    const QString transfer = syncAwait(store.beginFile(session, begin));
    if (!bytes.isEmpty())
        syncAwait(store.writeChunk(session, transfer, 0, QString::fromLatin1(bytes.toBase64())));
    syncAwait(store.finishFile(session, transfer));
}

// The size of every regular file under a folder, as the disk has it now.
inline qint64 bytesOnDisk(const QString& folder)
{
    qint64 sum = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sum += it.fileInfo().size();
    }
    return sum;
}
