#pragma once
// The latest published application version, as the account backend returns it.
#include <QString>

struct VersionApp {
    QString version;        // e.g. "2.3.0"; may be empty when the record has none
    qint64 buildNumber = 0;
    QString info;           // the release text shown by the update dialog

    bool operator==(const VersionApp&) const = default;
};
