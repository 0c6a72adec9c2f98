#pragma once
// The connection of a BMS by its scanned serial number: Bluetooth permission and adapter,
// the search for the BMS whose name carries the serial, then the connect, watched on the
// Bluetooth table until it is connected or fails. The device panel model runs it inside
// one connection change and lets it take over the transport only once the BMS is found.
#include <functional>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "model/bms_model/bms_scan_serial.h"
#include "view_model/scanned_connection_result.h"

class BluetoothAccess;
class MenuViewModel;
class PrivacyPreferences;
class UserPermissions;

class ScannedSerialConnector {
public:
    static constexpr Millis kConnectTimeout{20000};

    ScannedSerialConnector(MenuViewModel& menu, PrivacyPreferences& preferences, UserPermissions& permissions,
                           BluetoothAccess& bluetooth);

    // stillWanted: whether the caller still waits for this serial; checked after every wait.
    QCoro::Task<ScannedConnectionResult> connect(BmsScanSerial serial, std::function<bool()> stillWanted);

private:
    MenuViewModel& _menu;
    PrivacyPreferences& _preferences;
    UserPermissions& _permissions;
    BluetoothAccess& _bluetooth;
};
