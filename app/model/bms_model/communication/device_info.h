#pragma once
#include <optional>

#include <QDateTime>
#include <QString>

#include "core/json.h"

// Declaration order matters: it is the order the device lists of pack scripts use.
enum class CommunicationState { connecting, connected, connectErr, disconnecting, disconnected };

QString communicationStateName(CommunicationState state);

// One device-table entry.
struct DeviceInfo {
    std::optional<QString> name;
    std::optional<QString> id;
    std::optional<QString> speed;
    std::optional<int> rssi;
    std::optional<QDateTime> rssiTimestamp;
    CommunicationState state = CommunicationState::disconnected;

    DeviceInfo copy() const { return *this; }
    Json toJson() const;
    bool operator==(const DeviceInfo&) const = default;
};
