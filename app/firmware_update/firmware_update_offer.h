#pragma once
// An update the gateway offers for one device: who it is for, the target version and the
// ticket that opens the release service.
#include <QString>

struct FirmwareUpdateOffer {
    QString serialNumber;
    QString model;
    QString hardwareVersion;
    QString currentFirmwareVersion;
    QString targetFirmwareVersion;
    QString ticket;

    // serial|model|current firmware version, as the device registration's key.
    QString identityKey() const
    {
        return serialNumber + QLatin1Char('|') + model + QLatin1Char('|') + currentFirmwareVersion;
    }
    bool operator==(const FirmwareUpdateOffer&) const = default;
};
