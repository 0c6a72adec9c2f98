#pragma once
// Turns one poll result into the point the charts draw.
#include "view_model/chart_point.h"

class DynamicData;

class ChartDataConverter {
public:
    // Time, pack current (mA), highest and lowest cell voltage (mV), highest, lowest and
    // MOS temperature (°C).
    static ChartPoint convert(const DynamicData& data);
};
