#pragma once
// One write attempt of the current batch.
#include <QDateTime>
#include <QString>

struct BatteryInfoWriteHistoryEntry {
    QDateTime time;  // local time when the write ended
    QString serial;  // the device it went to
    QString scan;    // empty when the write followed no scan
    bool succeeded = false;
};
