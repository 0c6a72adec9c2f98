#pragma once
// The IoT link status: the raw signal byte and the state byte, none when not sent.
#include <optional>

#include "core/json.h"

class IotStatus {
public:
    int rssi = 0;               // 0..255
    std::optional<int> state;  // 0..255

    // {"rssi": number, "state": number or null}
    Json toJson() const;
    // None unless "rssi" is an integer 0..255 and "state" is null, missing or an integer 0..255.
    static std::optional<IotStatus> fromJson(const Json& json);

    bool operator==(const IotStatus&) const = default;
};
