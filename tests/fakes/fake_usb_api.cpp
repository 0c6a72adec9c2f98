#include "fakes/fake_usb_api.h"

#include <algorithm>

namespace {
class FakeHandle final : public UsbApi::Handle {
public:
    explicit FakeHandle(FakeUsbCanAdapter* adapter) : _adapter(adapter) {}
    ~FakeHandle() override { close(); }

    std::optional<UsbApi::Configuration> configuration() override
    {
        return _adapter ? _adapter->configuration : std::nullopt;
    }
    int claimInterface(int number) override
    {
        if (!_adapter)
            return -4;
        _adapter->claimedInterfaces.push_back(number);
        return 0;
    }
    int bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred, unsigned) override
    {
        if (!_adapter)
            return -4; // LIBUSB_ERROR_NO_DEVICE
        return _adapter->bulkTransfer(endpoint, data, length, transferred);
    }
    void close() override
    {
        if (!_adapter)
            return;
        ++_adapter->closes;
        --_adapter->openHandles;
        _adapter = nullptr;
    }

private:
    FakeUsbCanAdapter* _adapter;
};

bool same(const UsbApi::Device& a, const UsbApi::Device& b)
{
    return a.busNumber == b.busNumber && a.address == b.address && a.vendorId == b.vendorId && a.productId == b.productId;
}
} // namespace

FakeUsbCanAdapter& FakeUsbApi::addAdapter(SimCanBridge* bridge, std::uint8_t address, std::uint8_t bus)
{
    _adapters.push_back(std::make_unique<FakeUsbCanAdapter>(bridge, address, bus));
    return *_adapters.back();
}

void FakeUsbApi::unplug(const FakeUsbCanAdapter& adapter)
{
    // Kept alive for open handles; only no longer listed.
    for (auto& a : _adapters)
        if (a.get() == &adapter)
            a->device.address = 0;
}

bool FakeUsbApi::init()
{
    ++initCalls;
    _ready = !initFails;
    return _ready;
}

std::vector<UsbApi::Device> FakeUsbApi::listDevices()
{
    std::vector<Device> devices;
    if (!_ready)
        return devices;
    devices = _others;
    for (const auto& a : _adapters)
        if (a->device.address != 0)
            devices.push_back(a->device);
    return devices;
}

std::unique_ptr<UsbApi::Handle> FakeUsbApi::open(const Device& device)
{
    openedDevices.push_back(device);
    for (auto& a : _adapters) {
        if (a->device.address == 0 || !same(a->device, device))
            continue;
        ++a->opens;
        if (a->refuseOpen)
            return nullptr;
        ++a->openHandles;
        return std::make_unique<FakeHandle>(a.get());
    }
    return nullptr;
}
