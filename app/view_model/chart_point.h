#pragma once
// One point of the chart series: the time of a sample and its six charted values. The
// keys keep their fixed order; a bucket's minimum and maximum points use the same layout.
#include <array>
#include <cstdint>

#include <QString>

enum class ChartSeriesKey { current, cellVoltageMax, cellVoltageMin, temperatureMax, temperatureMin, temperatureMos };

inline constexpr std::array<ChartSeriesKey, 6> kChartSeriesKeys = {
    ChartSeriesKey::current,        ChartSeriesKey::cellVoltageMax, ChartSeriesKey::cellVoltageMin,
    ChartSeriesKey::temperatureMax, ChartSeriesKey::temperatureMin, ChartSeriesKey::temperatureMos};

// "Current", "CellVoltageMax", ... (the "Time" key is the point's time).
QString chartSeriesKeyName(ChartSeriesKey key);

// Which axis a key widens.
enum class ChartAxis { current, voltage, temperature };
ChartAxis chartAxisOf(ChartSeriesKey key);

struct ChartPoint {
    qint64 timeMs = 0;  // milliseconds since the epoch (UTC)
    std::array<double, 6> values{};

    double value(ChartSeriesKey key) const { return values[static_cast<std::size_t>(key)]; }
    double& value(ChartSeriesKey key) { return values[static_cast<std::size_t>(key)]; }
    bool operator==(const ChartPoint&) const = default;
};
