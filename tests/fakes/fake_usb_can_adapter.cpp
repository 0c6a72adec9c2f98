#include "fakes/fake_usb_can_adapter.h"

#include <algorithm>
#include <cstring>

FakeUsbCanAdapter::FakeUsbCanAdapter(SimCanBridge* bridge, std::uint8_t address, std::uint8_t bus) : _bridge(bridge)
{
    device = UsbApi::Device{0x28E9, 0x028B, bus, address};
    UsbApi::Interface iface;
    iface.number = 0;
    iface.endpoints = {{kInEndpoint, 0x02}, {kOutEndpoint, 0x02}};
    configuration = UsbApi::Configuration{{iface}};
}

bool FakeUsbCanAdapter::reachesBms() const
{
    return _bridge && channelOpen && bitRate && static_cast<int>(*bitRate) == _bridge->bitRate();
}

int FakeUsbCanAdapter::bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred)
{
    *transferred = 0;
    if (endpoint == kOutEndpoint)
        return receiveFromHost(data, length, transferred);
    if (endpoint == kInEndpoint)
        return sendToHost(data, length, transferred);
    return -9; // LIBUSB_ERROR_PIPE
}

int FakeUsbCanAdapter::receiveFromHost(const std::uint8_t* data, int length, int* transferred)
{
    if (length != 64)
        return -9;
    const std::uint8_t kind = data[0];
    if (kind == 0x53 || kind == 0x51) {
        if (refusedCommand == kind)
            return -9;
        if (kind == 0x53)
            bitRate = (std::uint32_t(data[1]) << 24) | (std::uint32_t(data[2]) << 16) | (std::uint32_t(data[3]) << 8) | data[4];
        else
            channelOpen = true;
        *transferred = 64;
        return 0;
    }
    if (kind < 1 || kind > 3 || failDataWrites)
        return -9;
    std::vector<BmsCanFrame> records;
    for (int i = 0; i < kind; ++i) {
        const std::uint8_t* r = data + 1 + 20 * i;
        const std::uint32_t id = std::uint32_t(r[0]) | (std::uint32_t(r[1]) << 8) | (std::uint32_t(r[2]) << 16)
                               | (std::uint32_t(r[3]) << 24);
        records.emplace_back(id, Bytes(r + 10, r + 10 + std::min<int>(r[9], 8)), r[8]);
    }
    dataPackets.push_back(records);
    if (reachesBms())
        for (const BmsCanFrame& f : records)
            _bridge->receiveFromHost(f);
    *transferred = 64;
    return 0;
}

int FakeUsbCanAdapter::sendToHost(std::uint8_t* data, int length, int* transferred)
{
    if (length < 64)
        return -9;
    if (!injectedPackets.empty()) {
        std::memcpy(data, injectedPackets.front().data(), 64);
        injectedPackets.pop_front();
        *transferred = 64;
        return 0;
    }
    if (!reachesBms() || _bridge->pendingToHost() == 0)
        return UsbApi::kErrorTimeout;
    std::memset(data, 0, 64);
    const std::vector<BmsCanFrame> frames = _bridge->takeFramesToHost(std::min<std::size_t>(maxRecordsPerPacket, 3));
    data[0] = static_cast<std::uint8_t>(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::uint8_t* r = data + 1 + 20 * i;
        for (int b = 0; b < 4; ++b)
            r[b] = static_cast<std::uint8_t>(frames[i].id >> (8 * b));
        r[8] = static_cast<std::uint8_t>(frames[i].flag);
        r[9] = static_cast<std::uint8_t>(frames[i].data.size());
        std::copy(frames[i].data.begin(), frames[i].data.end(), r + 10);
    }
    *transferred = 64;
    return 0;
}
