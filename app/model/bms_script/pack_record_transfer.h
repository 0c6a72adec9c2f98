#pragma once
// One report transfer in progress; the store's own bookkeeping, shared by its two sources.
#include <memory>

#include <QFile>
#include <QString>

#include "core/clock.h"
#include "model/bms_script/pack_record_store.h"

struct PackRecordStore::RecordTransfer {
    QString recordId;
    QString sessionId;
    QString fileKey;
    QString fileName;
    QString mimeType;
    qint64 byteLength = 0;
    QString path; // <record folder>/<transfer id>.tmp
    std::unique_ptr<QFile> handle;
    qint64 written = 0;
    TimerHandle timer;
    // Tells a time-out that fired from one that a later chunk replaced.
    quint64 timerGeneration = 0;
};
