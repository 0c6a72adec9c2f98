#pragma once
// One row of the battery information page: a label and its value ("-" when empty).
#include <QString>

struct BatteryInfoModel {
    QString label;
    QString value;

    bool operator==(const BatteryInfoModel&) const = default;
};
