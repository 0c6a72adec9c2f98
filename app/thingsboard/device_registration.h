#pragma once
// The identity of one BMS at the telemetry gateway: serial, model, versions and a fixed
// object of descriptive values.
#include <QString>

#include "core/json.h"

class BatteryInfo;
class DynamicData;

class DeviceRegistration {
public:
    DeviceRegistration() = default;
    DeviceRegistration(QString serialNumber, QString model, QString hardwareVersion, QString firmwareVersion,
                       Json deviceInfo);

    // Built from the battery information, the transport's type name and a live-data sample.
    static DeviceRegistration fromBmsData(const BatteryInfo& info, const QString& communicationType,
                                          const DynamicData& data);

    const QString& serialNumber() const { return _serialNumber; }
    const QString& model() const { return _model; }
    const QString& hardwareVersion() const { return _hardwareVersion; }
    const QString& firmwareVersion() const { return _firmwareVersion; }
    const Json& deviceInfo() const { return _deviceInfo; }

    // {"serialNumber", "model", "hardwareVersion", "firmwareVersion", "deviceInfo"}
    Json toJson() const;
    // Serial, model and both versions are not empty.
    bool isComplete() const;
    // serial|model|firmware version, compared with the key of a firmware offer.
    QString identityKey() const;
    // Same serial, model, versions and, by deep comparison, the same device information.
    bool hasSameSnapshot(const DeviceRegistration& other) const;

    // Deep JSON equality where key order does not count and 12 equals 12.0.
    static bool jsonEquivalent(const Json& a, const Json& b);

private:
    QString _serialNumber;
    QString _model;
    QString _hardwareVersion;
    QString _firmwareVersion;
    Json _deviceInfo = Json::object();
};
