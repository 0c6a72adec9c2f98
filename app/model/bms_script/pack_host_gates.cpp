#include "model/bms_script/pack_host_gates.h"

#include "model/bms_model/bms_model.h"
#include "model/bms_script/pack_device_link.h"
#include "model/bms_script/pack_host_exception.h"
#include "privacy/privacy_preferences.h"

namespace {
} // namespace

PackHostGates::PackHostGates(PackDeviceLink& link, BmsModel& bmsModel, const PrivacyPreferences& preferences)
    : _link(link), _bmsModel(bmsModel), _preferences(preferences)
{
}

bool PackHostGates::isLive(CommunicationState state)
{
    return state == CommunicationState::connected || state == CommunicationState::connecting;
}

void PackHostGates::requireConsent() const
{
    if (!_preferences.deviceUseAllowed())
        PackHostException::raise("CONSENT_REQUIRED", "Enable the application connection consent before using BMS interfaces.");
}

void PackHostGates::requireConnected() const
{
    const std::optional<DeviceInfo> active = _link.activeDevice();
    if (!active || active->state != CommunicationState::connected || !_bmsModel.isRunning())
        PackHostException::raise("NOT_CONNECTED", "Connect a BMS before reading data.");
}

PackConnectionKey PackHostGates::connectionKey() const
{
    // The device of the connection answer: the last live entry of the table.
    QString deviceId;
    for (const auto& [key, info] : _link.devices())
        if (isLive(info.state))
            deviceId = key;
    return {_bmsModel.configSessionId().section(QLatin1Char(':'), 0, 0), deviceId};
}

std::function<void()> PackHostGates::identityCheck(const PackConnectionKey& key) const
{
    return [this, key] { checkIdentity(key); };
}

void PackHostGates::checkIdentity(const PackConnectionKey& key) const
{
    requireConsent();
    requireConnected();
    const PackConnectionKey now = connectionKey();
    if (now.modelSession != key.modelSession || now.deviceId != key.deviceId)
        PackHostException::raise("CONNECTION_CHANGED", "The BMS connection changed during this request.");
}
