#pragma once
// The gates of the pack host that a request passes before its handler runs, and that the
// handlers ask again after every wait: the connection consent, a connected BMS, and still
// the connection the request began under. Each failure is a PackHostException.
#include <functional>

#include <QString>

class BmsModel;
class PackDeviceLink;
class PrivacyPreferences;
enum class CommunicationState;

// The connection a request began under: device-model session number and device id.
struct PackConnectionKey {
    QString modelSession;
    QString deviceId;
};

class PackHostGates {
public:
    PackHostGates(PackDeviceLink& link, BmsModel& bmsModel, const PrivacyPreferences& preferences);

    // A connected or connecting device holds the link.
    static bool isLive(CommunicationState state);

    // The connection consent: preferences loaded and the upload consent given.
    void requireConsent() const;
    void requireConnected() const;
    PackConnectionKey connectionKey() const;
    // After every BMS read: consent, a connected BMS and still the same connection.
    void checkIdentity(const PackConnectionKey& key) const;
    std::function<void()> identityCheck(const PackConnectionKey& key) const;

private:
    PackDeviceLink& _link;
    BmsModel& _bmsModel;
    const PrivacyPreferences& _preferences;
};
