#pragma once
// Carries the serial frame protocol over CAN. The CAN payload is the serial frame without
// ":", its two direction bytes and CR LF, with the checksum replaced by the CAN checksum
// (the sum of code, length and data only), cut into segments of 8 bytes.
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "model/bms_model/communication/bms_can_frame.h"

class BmsCanFrameTool {
public:
    static constexpr std::uint32_t kHostDataId = 0x06183000;  // funId 3, node 6 -> 3, segFlag 0
    static constexpr std::uint32_t kBmsDataId = 0x070C6000;   // funId 3, ack, node 3 -> 6, segFlag 0
    static constexpr std::uint32_t kHostLinkId = 0x10183000;  // funId 8, node 6 -> 3
    static constexpr std::uint32_t kSegFlagStep = 0x400;
    static constexpr std::size_t kSegmentSize = 8;

    // A request frame into CAN frames, in sending order. Empty for a frame too short to
    // hold code, length and checksum.
    static std::vector<BmsCanFrame> dataToCanFrame(const Bytes& serialFrame);
    // Every frame received since the request, in arrival order, to the first complete reply
    // frame (":" 06 03 ... CR LF with the serial checksum), or an empty list.
    static Bytes canFrameToData(const std::vector<BmsCanFrame>& frames);

    // The sum of bytes [from, to) modulo 65536.
    static std::uint16_t sum16(const Bytes& bytes, std::size_t from, std::size_t to);
    // A CAN payload (code, length, data) followed by its CAN checksum.
    static Bytes withCanChecksum(Bytes codeLengthData);
    // Segments of a CAN payload with consecutive segFlags on base identifier baseId.
    static std::vector<BmsCanFrame> segment(const Bytes& canPayload, std::uint32_t baseId);

    static bool isBmsDataFrame(const BmsCanFrame& frame);
    // A link-control frame from the BMS to the host: any ack bit, segFlag and offset.
    static bool isHandshakeReply(const BmsCanFrame& frame);
    static BmsCanFrame handshakeRequest();
    static BmsCanFrame disconnectNotice();
};
