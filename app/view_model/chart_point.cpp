#include "view_model/chart_point.h"

QString chartSeriesKeyName(ChartSeriesKey key)
{
    switch (key) {
    case ChartSeriesKey::current: return QStringLiteral("Current");
    case ChartSeriesKey::cellVoltageMax: return QStringLiteral("CellVoltageMax");
    case ChartSeriesKey::cellVoltageMin: return QStringLiteral("CellVoltageMin");
    case ChartSeriesKey::temperatureMax: return QStringLiteral("TemperatureMax");
    case ChartSeriesKey::temperatureMin: return QStringLiteral("TemperatureMin");
    case ChartSeriesKey::temperatureMos: return QStringLiteral("TemperatureMos");
    }
    return {};
}

ChartAxis chartAxisOf(ChartSeriesKey key)
{
    switch (key) {
    case ChartSeriesKey::current: return ChartAxis::current;
    case ChartSeriesKey::cellVoltageMax:
    case ChartSeriesKey::cellVoltageMin: return ChartAxis::voltage;
    default: return ChartAxis::temperature;
    }
}
