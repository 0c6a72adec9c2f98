#pragma once
// The identity of a pack that a run record copies at the time of its save.
#include <QString>

struct PackRecordPackage {
    QString packageId;
    QString displayName;
    QString packageVersion;
    QString bodyHash;
    qint64 sdkMajor = 1;
};
