#pragma once
// One metric card of the monitor: its key, label, formatted value and optional fraction.
#include <optional>

#include <QString>

enum class MonitorMetric {
    state,
    capacity,
    voltage,
    current,
    minVoltage,
    maxVoltage,
    minTemperature,
    maxTemperature,
    remaining,
    full,
    mosTemperature,
    bmsTime,
};

struct CardDataModel {
    MonitorMetric metric = MonitorMetric::state;
    QString iconAsset;  // set on the cards whose icon the page shows
    QString value;
    QString label;
    std::optional<double> progress;  // 0..1, capacity and remaining cards with data only
    int maxLines = 1;

    bool operator==(const CardDataModel&) const = default;
};
