/*
 * Hands out one shared Bluetooth implementation, which can be replaced through a global pointer
 * read on each call.
 */
#include "tools/bluetooth_access.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

#include "model/bms_model/communication/platform_ble_central.h"

namespace {
BluetoothAccess* g_installedBluetoothAccess = nullptr;
}

BluetoothAccess& BluetoothAccess::instance()
{
    // Built on the first call even when another implementation is installed.
    static DesktopBluetoothAccess platform;
    return g_installedBluetoothAccess ? *g_installedBluetoothAccess : platform;
}

// Reset this to nullptr before the installed object is destroyed, or instance() returns a dangling
// reference.
void BluetoothAccess::setInstance(BluetoothAccess* access) { g_installedBluetoothAccess = access; }

QCoro::Task<bool> DesktopBluetoothAccess::permissionsGranted() { co_return true; }

QCoro::Task<void> DesktopBluetoothAccess::requestPermissions() { co_return; }

bool DesktopBluetoothAccess::adapterPoweredOn() { return PlatformBleCentral::adapterPoweredOn(); }

void DesktopBluetoothAccess::openAppSettings()
{
#ifdef Q_OS_WIN
    QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:privacy-bluetooth")));
#else
    qInfo() << "Bluetooth needs no application permission on this system";
#endif
}
