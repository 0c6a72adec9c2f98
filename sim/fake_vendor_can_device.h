#pragma once
// The adapter behind the fake vendor CAN library (fake_vendor_can/): the six library calls
// on a simulated BMS. It lives in the simulator library so that a test and the fake
// library loaded at run time share one instance. Structures are read and written at their
// byte offsets, independently of the application's own structure declarations.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bms_simulator.h"
#include "sim_can_bridge.h"

struct FakeVendorCanSwitches {
    bool refuseOpen = false;
    bool refuseInit = false;
    bool refuseStart = false;
    bool refuseTransmit = false;
    std::optional<std::uint32_t> receiveResult; // returned by Receive instead of a count
    std::uint32_t maxPerReceive = 10;           // frames handed out per Receive
    int standardObjectsPerReceive = 0;          // standard-format objects mixed into each Receive with frames
};

class FakeVendorCanDevice {
public:
    static constexpr std::uint32_t kDeviceType = 4;
    static constexpr std::uint32_t kDeviceIndex = 0;
    static constexpr std::size_t kInitConfigSize = 16;
    static constexpr std::size_t kCanObjSize = 24;

    static FakeVendorCanDevice& instance();

    // A fresh simulator and bridge, default switches, a closed device, an empty log.
    void reset();

    BmsSimulator& simulator() { return *_simulator; }
    SimCanBridge& bridge() { return *_bridge; }
    FakeVendorCanSwitches& switches() { return _switches; }
    // The channel the simulated BMS is wired to.
    void setBmsChannel(std::uint32_t channel) { _bmsChannel = channel; }

    std::uint32_t openDevice(std::uint32_t type, std::uint32_t index, std::uint32_t reserved);
    std::uint32_t closeDevice(std::uint32_t type, std::uint32_t index);
    std::uint32_t initCan(std::uint32_t type, std::uint32_t index, std::uint32_t channel, const void* config);
    std::uint32_t startCan(std::uint32_t type, std::uint32_t index, std::uint32_t channel);
    std::uint32_t transmit(std::uint32_t type, std::uint32_t index, std::uint32_t channel, const void* objects,
                           std::uint32_t count);
    std::uint32_t receive(std::uint32_t type, std::uint32_t index, std::uint32_t channel, void* objects,
                          std::uint32_t capacity, std::int32_t waitMs);

    // What the library was asked, one line per call ("OpenDevice 4 0 0").
    const std::vector<std::string>& calls() const { return _calls; }
    const std::array<std::uint8_t, kInitConfigSize>& lastInitConfig() const { return _lastInitConfig; }
    bool isOpen() const { return _open; }
    // The bit rate the timing pair of the last InitCAN stands for, 0 for an unknown pair.
    int channelBitRate(std::uint32_t channel) const { return channel < 2 ? _bitRate[channel] : 0; }

private:
    FakeVendorCanDevice();
    bool reachesBms(std::uint32_t channel) const;
    void log(std::string line) { _calls.push_back(std::move(line)); }

    std::unique_ptr<BmsSimulator> _simulator;
    std::unique_ptr<SimCanBridge> _bridge;
    FakeVendorCanSwitches _switches;
    std::uint32_t _bmsChannel = 0;
    bool _open = false;
    std::array<bool, 2> _started{};
    std::array<int, 2> _bitRate{};
    std::array<std::uint8_t, kInitConfigSize> _lastInitConfig{};
    std::vector<std::string> _calls;
};
