#pragma once
// The battery identity texts to write into the BMS.
#include <QString>

#include "core/json.h"
#include "model/bms_model/task/battery_info_write_field.h"

struct BatteryInfoWriteRequest {
    QString bmsModel;
    QString manufacturer;
    QString batteryModel;
    QString productionTime;
    QString productionLotNumber;
    QString batterySerial;
    bool supportsExtendedInfo = false; // the BMS has the lot-number and battery-serial fields

    // The request's text for a field.
    const QString& valueOf(BatteryInfoWriteField field) const;
    // "bmsModel", "manufacturer", "batteryModel", "productionTime",
    // ["productionLotNumber", "batterySerial" only with extended information],
    // "supportsExtendedInfo".
    Json toJson() const;

    bool operator==(const BatteryInfoWriteRequest&) const = default;
};
