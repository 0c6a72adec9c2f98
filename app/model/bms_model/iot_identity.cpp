/*
 * Converts the identity to JSON and back, giving none when either text is missing or empty.
 */
#include "model/bms_model/iot_identity.h"

Json IotIdentity::toJson() const
{
    return Json{{"product", toStd(product)}, {"deviceId", toStd(deviceId)}};
}

std::optional<IotIdentity> IotIdentity::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    // A missing member and one of another type both become an empty text, so the one check below
    // refuses either.
    const auto text = [&json](const char* key) -> QString {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return {};
        return fromStd(it->get<std::string>());
    };
    IotIdentity identity{text("product"), text("deviceId")};
    if (identity.product.isEmpty() || identity.deviceId.isEmpty())
        return std::nullopt;
    return identity;
}
