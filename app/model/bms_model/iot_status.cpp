/*
 * Converts the link status to JSON and back, with byteValue as the shared range check for both
 * numbers.
 */
#include "model/bms_model/iot_status.h"

namespace {
std::optional<int> byteValue(const Json& value)
{
    // A number written with a fraction, such as 5.0, is not an integer here and is refused.
    if (!value.is_number_integer())
        return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > 255)
        return std::nullopt;
    return static_cast<int>(number);
}
}  // namespace

Json IotStatus::toJson() const
{
    // An unsent state is written as null, so the member is present in each object.
    Json json{{"rssi", rssi}, {"state", nullptr}};
    if (state)
        json["state"] = *state;
    return json;
}

std::optional<IotStatus> IotStatus::fromJson(const Json& json)
{
    if (!json.is_object() || !json.contains("rssi"))
        return std::nullopt;
    const auto rssi = byteValue(json.at("rssi"));
    if (!rssi)
        return std::nullopt;
    IotStatus status;
    status.rssi = *rssi;
    const auto state = json.find("state");
    if (state != json.end() && !state->is_null()) {
        // A state that is present but invalid refuses the whole record, so it is not mistaken for
        // one that was not sent.
        status.state = byteValue(*state);
        if (!status.state)
            return std::nullopt;
    }
    return status;
}
