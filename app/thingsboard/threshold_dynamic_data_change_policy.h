#pragma once
// Records a sample when there is no previous one, the serial changed, or the current,
// a cell voltage or a temperature moved by more than its threshold. A change in the
// number of cells or sensors alone, or in any other value, makes no record.
#include "thingsboard/dynamic_data_change_policy.h"

class ThresholdDynamicDataChangePolicy final : public DynamicDataChangePolicy {
public:
    ThresholdDynamicDataChangePolicy(int cellThresholdMv = 20, int currentThresholdMa = 200,
                                     double temperatureThresholdC = 1.0);

    bool shouldRecord(const DynamicData& current, const std::optional<DynamicData>& previous) const override;

private:
    template<typename List, typename Threshold>
    static bool _hasSignificantDifference(const List& a, const List& b, Threshold threshold);
    static QString _normalizedSerial(const QString& serial) { return serial.trimmed().toUpper(); }

    int _cellThresholdMv;
    int _currentThresholdMa;
    double _temperatureThresholdC;
};
