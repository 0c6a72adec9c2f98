#pragma once
// The platform's Bluetooth answers as a test wants them: permission granted or not, what a
// request does, the adapter's power state; counts what was asked.
#include <stdexcept>

#include "core/clock.h"
#include "tools/bluetooth_access.h"

class FakeBluetoothAccess final : public BluetoothAccess {
public:
    bool granted = true;
    bool grantOnRequest = false;
    bool failRequest = false;
    bool poweredOn = true;
    Millis requestDelay{0};
    int checks = 0;
    int requests = 0;
    int settingsOpened = 0;

    QCoro::Task<bool> permissionsGranted() override
    {
        ++checks;
        co_return granted;
    }
    QCoro::Task<void> requestPermissions() override
    {
        ++requests;
        if (requestDelay.count() > 0)
            co_await sleepFor(requestDelay);
        if (failRequest)
            throw std::runtime_error("permission request failed");
        if (grantOnRequest)
            granted = true;
    }
    bool adapterPoweredOn() override { return poweredOn; }
    void openAppSettings() override { ++settingsOpened; }
};
