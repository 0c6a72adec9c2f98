#include "view_model/chart_data_converter.h"

#include "model/bms_model/dynamic_data.h"

ChartPoint ChartDataConverter::convert(const DynamicData& data)
{
    ChartPoint point;
    point.timeMs = data.time.toMSecsSinceEpoch();
    point.value(ChartSeriesKey::current) = double(data.baseInfo.currentMa);
    point.value(ChartSeriesKey::cellVoltageMax) = data.cellVoltageMax();
    point.value(ChartSeriesKey::cellVoltageMin) = data.cellVoltageMin();
    point.value(ChartSeriesKey::temperatureMax) = data.temperatureMax();
    point.value(ChartSeriesKey::temperatureMin) = data.temperatureMin();
    point.value(ChartSeriesKey::temperatureMos) = data.baseInfo.mosTemperatureC;
    return point;
}
