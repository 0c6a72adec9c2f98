#pragma once
// A simulated USB-CAN adapter: takes the adapter's 64-byte packets (set bit rate, open
// channel, data records) and passes CAN frames to and from the simulated BMS's CAN side.
// Frames reach the BMS only once the channel is open at the BMS's bit rate.
#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "model/bms_model/communication/bms_can_frame.h"
#include "model/bms_model/communication/usb_api.h"
#include "sim_can_bridge.h"

class FakeUsbCanAdapter {
public:
    using Packet = std::array<std::uint8_t, 64>;
    static constexpr std::uint8_t kInEndpoint = 0x81;
    static constexpr std::uint8_t kOutEndpoint = 0x01;

    FakeUsbCanAdapter(SimCanBridge* bridge, std::uint8_t address, std::uint8_t bus);

    int bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred);

    UsbApi::Device device;
    std::optional<UsbApi::Configuration> configuration; // one interface, bulk IN 0x81 and OUT 0x01

    // Ways the adapter misbehaves.
    bool refuseOpen = false;
    std::optional<std::uint8_t> refusedCommand; // 0x53 or 0x51: that command packet fails
    bool failDataWrites = false;
    std::size_t maxRecordsPerPacket = 3;
    std::deque<Packet> injectedPackets; // handed to the host before any frame of the BMS

    // What the host did.
    int opens = 0;
    int closes = 0;
    int openHandles = 0;
    std::vector<int> claimedInterfaces;
    std::optional<std::uint32_t> bitRate;
    bool channelOpen = false;
    std::vector<std::vector<BmsCanFrame>> dataPackets; // the records of every data packet written

private:
    bool reachesBms() const;
    int receiveFromHost(const std::uint8_t* data, int length, int* transferred);
    int sendToHost(std::uint8_t* data, int length, int* transferred);

    SimCanBridge* _bridge;
};
