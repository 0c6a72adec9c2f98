#pragma once
// One configuration stored in the cloud configuration service, as its JSON describes it.
#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/json.h"

class BmsConfigContext;

class CloudConfigEntry {
public:
    QString id;
    QString model;
    QString serialNumber;
    int boardType = 0;
    QString hardwareVersion;
    QString softwareVersion;
    QString remark;
    QDateTime uploadedAt;  // UTC
    QString uploaderUserId;
    QString uploaderName;
    QString sha256;
    qint64 sizeBytes = 0;
    bool deleted = false;
    std::optional<QDateTime> deletedAt;
    std::optional<QString> deletedByName;
    bool canDelete = false;  // the service's own statement for this user

    // Throws CloudConfigFormatError for a missing or mistyped member or a bad date-time.
    static CloudConfigEntry fromJson(const Json& object);
    // Not deleted, and model and board type equal the device's.
    bool compatibleWith(const BmsConfigContext& context) const;
};

struct CloudConfigPage {
    std::vector<CloudConfigEntry> items;
    std::optional<QString> cursor;  // none after the last page
};

struct CloudConfigModelsPage {
    QStringList models;
    std::optional<QString> cursor;
};
