#pragma once
// A USB bus for the USB-CAN transport's tests: simulated adapters and other devices.
#include <deque>
#include <memory>

#include "fakes/fake_usb_can_adapter.h"
#include "model/bms_model/communication/usb_api.h"

class FakeUsbApi final : public UsbApi {
public:
    FakeUsbCanAdapter& addAdapter(SimCanBridge* bridge, std::uint8_t address, std::uint8_t bus = 1);
    // A device that is not an adapter (another vendor), on the same kind of address.
    void addOtherDevice(const Device& device) { _others.push_back(device); }
    void unplug(const FakeUsbCanAdapter& adapter);

    bool init() override;
    std::vector<Device> listDevices() override;
    std::unique_ptr<Handle> open(const Device& device) override;

    int initCalls = 0;
    bool initFails = false;
    std::vector<Device> openedDevices;

private:
    std::deque<std::unique_ptr<FakeUsbCanAdapter>> _adapters;
    std::vector<Device> _others;
    bool _ready = false;
};
