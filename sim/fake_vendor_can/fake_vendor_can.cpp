// A stand-in for the GC CAN adapter's vendor library: the same six entry points, backed
// by the simulated BMS. Point the deployment setting vendorCanLibraryPath at the built
// libfakecan.so to run the application without hardware.
#include <cstdint>

#include "fake_vendor_can_device.h"

#define FAKECAN_EXPORT extern "C" __attribute__((visibility("default")))

FAKECAN_EXPORT std::uint32_t OpenDevice(std::uint32_t type, std::uint32_t index, std::uint32_t reserved)
{
    return FakeVendorCanDevice::instance().openDevice(type, index, reserved);
}

FAKECAN_EXPORT std::uint32_t CloseDevice(std::uint32_t type, std::uint32_t index)
{
    return FakeVendorCanDevice::instance().closeDevice(type, index);
}

FAKECAN_EXPORT std::uint32_t InitCAN(std::uint32_t type, std::uint32_t index, std::uint32_t channel, void* config)
{
    return FakeVendorCanDevice::instance().initCan(type, index, channel, config);
}

FAKECAN_EXPORT std::uint32_t StartCAN(std::uint32_t type, std::uint32_t index, std::uint32_t channel)
{
    return FakeVendorCanDevice::instance().startCan(type, index, channel);
}

FAKECAN_EXPORT std::uint32_t Transmit(std::uint32_t type, std::uint32_t index, std::uint32_t channel, void* objects,
                                      std::uint32_t count)
{
    return FakeVendorCanDevice::instance().transmit(type, index, channel, objects, count);
}

#ifndef FAKECAN_WITHOUT_RECEIVE
FAKECAN_EXPORT std::uint32_t Receive(std::uint32_t type, std::uint32_t index, std::uint32_t channel, void* objects,
                                     std::uint32_t capacity, std::int32_t waitMs)
{
    return FakeVendorCanDevice::instance().receive(type, index, channel, objects, capacity, waitMs);
}
#endif
