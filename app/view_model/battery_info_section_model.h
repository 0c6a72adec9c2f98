#pragma once
// One section of the battery information page with its rows in order.
#include <QList>

#include "view_model/battery_info_model.h"
#include "view_model/battery_info_section.h"

struct BatteryInfoSectionModel {
    BatteryInfoSection section = BatteryInfoSection::deviceAndIdentity;
    QList<BatteryInfoModel> rows;

    bool operator==(const BatteryInfoSectionModel&) const = default;
};
