#pragma once
// A verified battery-information write: the request as written.
#include "model/bms_model/task/battery_info_write_request.h"

struct BatteryInfoWriteResult {
    BatteryInfoWriteRequest batteryInfo;
};
