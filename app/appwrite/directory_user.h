#pragma once
// One entry of the user directory that administrators pick users from. Immutable.
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "appwrite/access_record.h"

struct DirectoryUser {
    QString documentId;
    QString userId;
    QString name;
    QString createdAt;

    // An entry only for a well-formed user id whose record only that user may read (and
    // update).
    static std::optional<DirectoryUser> fromRecord(const AccessRecord& record);
    // One entry per user (the earliest record), the users ordered by their latest record,
    // latest first.
    static std::vector<std::pair<QString, DirectoryUser>> unique(const std::vector<AccessRecord>& records);
};
