#pragma once
// The IoT identity of the BMS: product and device id, both non-empty.
#include <optional>

#include <QString>

#include "core/json.h"

class IotIdentity {
public:
    QString product;
    QString deviceId;

    // {"product": ..., "deviceId": ...}
    Json toJson() const;
    // None unless both members are non-empty texts.
    static std::optional<IotIdentity> fromJson(const Json& json);

    bool operator==(const IotIdentity&) const = default;
};
