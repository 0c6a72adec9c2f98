#pragma once
// A downloaded and verified release, ready to be flashed.
#include <optional>

#include <QDateTime>
#include <QString>

#include "model/bms_model/download_data.h"

struct PreparedFirmware {
    DownloadData downloadData;
    QString filePath;
    QString fileName;
    QString bmsType;
    QString version;
    std::optional<QDateTime> builtAtUtc;
};
