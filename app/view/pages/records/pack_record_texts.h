#pragma once
// The words of the run-records pages, in the active language: the run statuses, the report
// states and sizes on disk.
#include <QString>
#include <QStringList>

class PackRecordTexts {
public:
    // The four final statuses in the order the status filter offers them.
    static QStringList statuses();
    // "Passed", "Failed", "Error", "Stopped"; any other status as stored.
    static QString statusLabel(const QString& status);
    static QString reportStateLabel(const QString& state);
    // "1023 B", "1.0 KiB", "1.0 MiB".
    static QString sizeText(qint64 bytes);
};
