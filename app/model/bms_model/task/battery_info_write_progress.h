#pragma once
// One step of a battery-information write: which field, writing or verifying, and where
// the field stands in this write (index from 1 of total).
#include "model/bms_model/task/battery_info_write_field.h"
#include "model/bms_model/task/battery_info_write_phase.h"

struct BatteryInfoWriteProgress {
    BatteryInfoWriteField field = BatteryInfoWriteField::manufacturer;
    BatteryInfoWritePhase phase = BatteryInfoWritePhase::writing;
    int index = 0;
    int total = 0;

    bool operator==(const BatteryInfoWriteProgress&) const = default;
};
