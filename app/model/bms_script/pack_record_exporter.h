#pragma once
// Writes a run record (as JSON) or one of its stored report files where the user chooses,
// through a writer: (suggested file name, MIME type, bytes) → true when written, false
// when the user cancelled. The default writer is the platform's save dialog.
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "model/bms_script/pack_record_store.h"

class PackRecordExporter {
public:
    using Writer = std::function<QCoro::Task<bool>(QString suggestedName, QString mimeType, QByteArray bytes)>;

    explicit PackRecordExporter(PackRecordStore& store, Writer writer = {});

    // The record's JSON without a file key, else the checked bytes of its report file of
    // that key; the record is held throughout. False when the user cancelled.
    QCoro::Task<bool> exportRecord(QString recordId, std::optional<QString> fileKey);

    // "test-" and the first 12 digits of the record id, ".json".
    static QString jsonFileName(const QString& recordId);
    // The record's external JSON, two blanks of indent a level, UTF-8, no final line break.
    static QByteArray jsonExport(const PackRecord& record);

private:
    QCoro::Task<bool> _exportHeld(PackRecord record, PackRecordStore::ReportReader reader, std::optional<QString> fileKey);
    static QCoro::Task<bool> _write(QString suggestedName, QString mimeType, QByteArray bytes);

    PackRecordStore& _store;
    Writer _writer;
};
