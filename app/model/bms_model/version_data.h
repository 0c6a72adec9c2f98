#pragma once
// Versions, board type and features of the BMS as one poll read them.
#include <QString>

class VersionData {
public:
    QString hardwareVersion;  // "major.minor"
    QString firmwareVersion;  // "major.minor"
    int memoryMap = 0;        // 0..255: the board type, which selects the configuration map
    bool hasGps = false;
    bool hasGprs = false;
    bool hasBatteryInfo = false;
    QString softwareName;
    QString hardwareName;

    // One line for developer output (the live-data task's result map).
    QString toString() const;

    bool operator==(const VersionData&) const = default;
};
