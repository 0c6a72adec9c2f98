#pragma once
// A deep link that asks to connect one BMS by its serial number:
// quorvane://connect?serial=<serial>[&action=connect] ("code" when "serial" is absent).
#include <optional>

#include <QString>
#include <QUrl>

#include "model/bms_model/bms_scan_serial.h"

class AppLaunchLink {
public:
    explicit AppLaunchLink(BmsScanSerial serial) : _serial(std::move(serial)) {}

    const BmsScanSerial& serial() const { return _serial; }

    // None unless the scheme is quorvane and the host connect (any letter case), an
    // "action" is connect, and the serial (or code) is not empty after trimming.
    static std::optional<AppLaunchLink> tryParse(const QUrl& uri);
    static std::optional<AppLaunchLink> tryParse(const QString& uri);

    bool operator==(const AppLaunchLink&) const = default;

private:
    BmsScanSerial _serial;
};
