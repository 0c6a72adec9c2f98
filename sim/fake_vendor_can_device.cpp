/*
 * Imitates a two-channel CAN adapter with a simulated battery on one channel. A caller opens the
 * device, initialises a channel, starts it, and then transmits and receives. Frames pass through
 * the bridge to the simulator and back only while the device is open, the channel is started and
 * its bit rate equals the bridge's. The switches force refusals or odd results, and the log
 * records the open, close, init and start calls, refused ones included.
 */
#include "fake_vendor_can_device.h"

#include <cstring>

namespace {
// Assembled byte by byte, so neither the host's byte order nor the alignment of the buffer
// matters: 78 56 34 12 reads as 0x12345678.
std::uint32_t readLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void writeLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The SJA1000 bus-timing pairs the adapter understands.
int bitRateOfTiming(std::uint8_t t0, std::uint8_t t1)
{
    struct Row { std::uint8_t t0, t1; int rate; };
    static const Row rows[] = {{0x04, 0x1C, 100000}, {0x03, 0x1C, 125000}, {0x81, 0xFA, 200000}, {0x01, 0x1C, 250000},
                               {0x80, 0xFA, 400000}, {0x00, 0x1C, 500000}, {0x00, 0x14, 1000000}};
    for (const Row& r : rows)
        if (r.t0 == t0 && r.t1 == t1)
            return r.rate;
    // An unknown pair is no error for InitCAN; the channel just gets rate 0.
    return 0;
}

std::string line(const char* name, std::initializer_list<std::uint32_t> args)
{
    std::string out = name;
    for (std::uint32_t a : args)
        out += " " + std::to_string(a);
    return out;
}
} // namespace

FakeVendorCanDevice& FakeVendorCanDevice::instance()
{
    // Never deleted, so the device can still be called while static objects are being destroyed at
    // exit.
    static auto* device = new FakeVendorCanDevice();
    return *device;
}

FakeVendorCanDevice::FakeVendorCanDevice() { reset(); }

void FakeVendorCanDevice::reset()
{
    // The simulated BMS answers whatever commands its simulator has handlers for.

    _bridge.reset();
    // The old bridge was built on the old simulator, so it is dropped before this line destroys
    // that simulator. References taken from simulator() or bridge() before a reset are invalid
    // after it.
    _simulator = std::make_unique<BmsSimulator>();
    _bridge = std::make_unique<SimCanBridge>(*_simulator);
    _switches = FakeVendorCanSwitches{};
    _bmsChannel = 0;
    _open = false;
    _started = {};
    _bitRate = {};
    _lastInitConfig = {};
    _calls.clear();
}

bool FakeVendorCanDevice::reachesBms(std::uint32_t channel) const
{
    // The callers have already limited the channel to 0 or 1, which keeps the array lookups in
    // range.
    return _open && channel == _bmsChannel && _started[channel] && _bitRate[channel] == _bridge->bitRate();
}

std::uint32_t FakeVendorCanDevice::openDevice(std::uint32_t type, std::uint32_t index, std::uint32_t reserved)
{
    log(line("OpenDevice", {type, index, reserved}));
    if (_switches.refuseOpen || type != kDeviceType || index != kDeviceIndex)
        return 0;
    _open = true;
    return 1;
}

std::uint32_t FakeVendorCanDevice::closeDevice(std::uint32_t type, std::uint32_t index)
{
    log(line("CloseDevice", {type, index}));
    if (!_open || type != kDeviceType || index != kDeviceIndex)
        return 0;
    _open = false;
    // Both channels stop, but their bit rates stay as last initialised.
    _started = {};
    return 1;
}

std::uint32_t FakeVendorCanDevice::initCan(std::uint32_t type, std::uint32_t index, std::uint32_t channel,
                                           const void* config)
{
    log(line("InitCAN", {type, index, channel}));
    if (!config || !_open || channel > 1 || _switches.refuseInit)
        return 0;
    // Copies 16 bytes whatever the caller passed, so the buffer must be at least that long.
    std::memcpy(_lastInitConfig.data(), config, kInitConfigSize);
    // Bytes 13 and 14 hold the timing pair; 0x00 and 0x1C give 500000.
    _bitRate[channel] = bitRateOfTiming(_lastInitConfig[13], _lastInitConfig[14]);
    // Initialising stops a running channel, so StartCAN has to follow again.
    _started[channel] = false;
    return 1;
}

std::uint32_t FakeVendorCanDevice::startCan(std::uint32_t type, std::uint32_t index, std::uint32_t channel)
{
    log(line("StartCAN", {type, index, channel}));
    if (!_open || channel > 1 || _switches.refuseStart)
        return 0;
    _started[channel] = true;
    return 1;
}

std::uint32_t FakeVendorCanDevice::transmit(std::uint32_t type, std::uint32_t index, std::uint32_t channel,
                                            const void* objects, std::uint32_t count)
{
    if (!objects || !_open || channel > 1 || !_started[channel] || _switches.refuseTransmit)
        return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(objects);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* obj = bytes + i * kCanObjSize;
        // In each 24-byte object the id is at offset 0, the extended flag at 11, the length at 12
        // and the data from 13. A length above 8 is cut to 8, the room for data.
        const std::uint8_t length = std::min<std::uint8_t>(obj[12], 8);
        BmsCanFrame frame(readLe32(obj), Bytes(obj + 13, obj + 13 + length), obj[11] ? 1 : 0);
        if (reachesBms(channel))
            _bridge->receiveFromHost(frame);
    }
    // Frames that do not reach the battery, for instance at a wrong bit rate, still count as sent.
    return count;
}

std::uint32_t FakeVendorCanDevice::receive(std::uint32_t type, std::uint32_t index, std::uint32_t channel,
                                           void* objects, std::uint32_t capacity, std::int32_t waitMs)
{
    // Comes before every check, so a forced result works even on a closed device, and the caller's
    // buffer stays untouched.
    if (_switches.receiveResult)
        return *_switches.receiveResult;
    if (!objects || !_open || channel > 1)
        return 0xFFFFFFFF;
    // Returns at once when nothing is pending, whatever waitMs says.
    if (!reachesBms(channel) || _bridge->pendingToHost() == 0)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(objects);
    std::uint32_t filled = 0;
    auto put = [&](std::uint32_t id, const Bytes& data, bool extended) {
        std::uint8_t* obj = bytes + filled * kCanObjSize;
        std::memset(obj, 0, kCanObjSize);
        writeLe32(obj, id);
        obj[11] = extended ? 1 : 0;
        obj[12] = static_cast<std::uint8_t>(std::min<std::size_t>(data.size(), 8));
        std::memcpy(obj + 13, data.data(), obj[12]);
        ++filled;
    };
    // These objects take buffer space first but do not count towards maxPerReceive.
    for (int i = 0; i < _switches.standardObjectsPerReceive && filled < capacity; ++i)
        put(0x123, Bytes{0x3A, 0x06}, false);
    // With a capacity of 5, two standard objects and a limit of 10, three battery frames fit. The
    // bridge is asked for no more than that, so nothing is written past the buffer.
    const std::uint32_t room = std::min(capacity - filled, _switches.maxPerReceive);
    for (const BmsCanFrame& frame : _bridge->takeFramesToHost(room))
        put(frame.id, frame.data, frame.flag != 0);
    return filled;
}
