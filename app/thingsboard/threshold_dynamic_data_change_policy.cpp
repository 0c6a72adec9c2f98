/*
 * Compares single values before lists and answers at the first difference that counts.
 */
#include "thingsboard/threshold_dynamic_data_change_policy.h"

#include <cmath>
#include <cstdlib>

ThresholdDynamicDataChangePolicy::ThresholdDynamicDataChangePolicy(int cellThresholdMv, int currentThresholdMa,
                                                                   double temperatureThresholdC)
    : _cellThresholdMv(cellThresholdMv), _currentThresholdMa(currentThresholdMa),
      _temperatureThresholdC(temperatureThresholdC)
{
}

template<typename List, typename Threshold>
bool ThresholdDynamicDataChangePolicy::_hasSignificantDifference(const List& a, const List& b, Threshold threshold)
{
    // Only positions present in both lists are compared: 16 cells against 15 compares the first
    // 15, and an empty list shows no difference.
    const auto count = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < count; ++i) {
        // The threshold itself is not enough: at 20 mV, 3300 to 3320 is no change, 3321 is one.
        if (std::abs(a[i] - b[i]) > threshold)
            return true;
    }
    return false;
}

bool ThresholdDynamicDataChangePolicy::shouldRecord(const DynamicData& current,
                                                    const std::optional<DynamicData>& previous) const
{
    if (!previous)
        return true;
    // Case and outer spaces do not count, so "ab1 " and "AB1" are the same device.
    if (_normalizedSerial(current.serial) != _normalizedSerial(previous->serial))
        return true;
    if (std::llabs(current.baseInfo.currentMa - previous->baseInfo.currentMa) > _currentThresholdMa)
        return true;
    if (_hasSignificantDifference(current.cellVoltage(), previous->cellVoltage(), _cellThresholdMv))
        return true;
    return _hasSignificantDifference(current.temperature(), previous->temperature(), _temperatureThresholdC);
}
