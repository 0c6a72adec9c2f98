#pragma once
// The identity of the connected device to which a configuration belongs.
#include <QDateTime>
#include <QString>

#include "core/json.h"

class BmsConfigContext {
public:
    static constexpr qint64 kFreshForMicroseconds = 30'000'000;

    QString sessionId;     // "<session number>:<battery-information generation>"
    QString model;         // BMS model, trimmed, upper case
    QString serialNumber;  // trimmed, upper case
    int boardType = 0;     // the memory map, above 0
    QString hardwareVersion;
    QString softwareVersion;
    QDateTime capturedAt;  // time of the poll the context was built from

    // True when now lies 0 to 30 s (both included) after capturedAt; a capture time in the
    // future or an invalid time is stale.
    bool isFresh(const QDateTime& now) const;
    // Same session, model, serial number and board type; versions and time are not compared.
    bool sameDevice(const BmsConfigContext& other) const;
    // {"model", "serialNumber", "boardType", "hardwareVersion", "softwareVersion"}, in this order.
    Json toJson() const;

    bool operator==(const BmsConfigContext&) const = default;
};
