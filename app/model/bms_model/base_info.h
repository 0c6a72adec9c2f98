#pragma once
// The decoded base information of one poll. Every integer is 64-bit; the lifetime
// counters hold BaseInfo::absent (-1) when the reply does not carry their block.
#include <cstdint>

#include <QString>

#include "model/bms_model/bms_state.h"

class BaseInfo {
public:
    static constexpr std::int64_t absent = -1;

    std::int64_t voltageMv = 0;
    std::int64_t currentMa = 0;  // signed: negative while discharging
    BmsState batteryStatus;
    std::int64_t socPercent = 0;
    std::int64_t remainingCapacityMah = 0;
    std::int64_t fullChargeCapacityMah = 0;
    std::int64_t designCapacityMah = 0;
    double highestTemperatureC = 0.0;
    double lowestTemperatureC = 0.0;
    double mosTemperatureC = 0.0;
    std::int64_t cycleCount = 0;             // 0 when not reported
    std::int64_t maxUnchargedTimeHours = 0;  // 0 when not reported
    std::int64_t resistanceBPlusOhm = 0;
    std::int64_t resistanceBMinusOhm = 0;
    std::int64_t sohPercent = 0;
    std::int64_t totalDischargeEnergyWh = 0;
    std::int64_t totalDischargeCapacityMah = 0;
    std::int64_t deepDischargeCount = 0;
    std::int64_t extremeHighTemperatureMinutes = 0;
    std::int64_t extremeLowTemperatureMinutes = 0;
    std::int64_t extremeHighChargeTemperatureMinutes = 0;
    std::int64_t extremeLowChargeTemperatureMinutes = 0;
    std::int64_t batteryResistanceMilliohm = 0;
    std::int64_t selfDischargeRateHundredthPercentPerDay = 0;

    static bool isReported(std::int64_t value) { return value != absent; }

    // Marks every field that an older reply may leave out as not reported: cycle count and
    // longest time without charge 0, the lifetime counters -1.
    void setOptionalBlocksAbsent();

    // "电池状态:" and one "label: value unit" line per field, for developer output.
    QString toString() const;

    bool operator==(const BaseInfo&) const = default;
};
