#pragma once
// Decides whether a live-data sample is worth a telemetry record, given the last sample
// that was recorded.
#include <optional>

#include "model/bms_model/dynamic_data.h"

class DynamicDataChangePolicy {
public:
    virtual ~DynamicDataChangePolicy() = default;
    virtual bool shouldRecord(const DynamicData& current, const std::optional<DynamicData>& previous) const = 0;
};
