#pragma once
// What the application needs of the platform's Bluetooth facility beyond the central
// client: whether the permission is granted, asking for it, the adapter's power state and
// the system settings page of the application. Desktop systems grant Bluetooth without a
// runtime permission; tests install their own answers.
#include <qcoro/qcorotask.h>

class BluetoothAccess {
public:
    virtual ~BluetoothAccess() = default;

    virtual QCoro::Task<bool> permissionsGranted() = 0;
    // Asks the user for the permission; throws when the request itself fails.
    virtual QCoro::Task<void> requestPermissions() = 0;
    virtual bool adapterPoweredOn() = 0;
    virtual void openAppSettings() = 0;

    // The platform's answers unless a test installed others.
    static BluetoothAccess& instance();
    // Installs an implementation (nullptr restores the platform's). The caller keeps ownership.
    static void setInstance(BluetoothAccess* access);
};

// The desktop implementation: the permission is always granted (the system asks nothing
// at run time); the adapter state comes from Qt Bluetooth.
class DesktopBluetoothAccess final : public BluetoothAccess {
public:
    QCoro::Task<bool> permissionsGranted() override;
    QCoro::Task<void> requestPermissions() override;
    bool adapterPoweredOn() override;
    void openAppSettings() override;
};
