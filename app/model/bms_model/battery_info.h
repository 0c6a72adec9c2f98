#pragma once
// The battery identity texts ("" when empty) and the pack design data.
#include <QString>

#include "model/bms_model/battery_pack_info.h"

class BatteryInfo {
public:
    QString bmsModel;
    QString manufacturer;
    QString batteryModel;
    QString productionTime;
    QString productionLotNumber;
    QString batterySerial;
    BatteryPackInfo batteryPackInfo;

    bool operator==(const BatteryInfo&) const = default;
};
