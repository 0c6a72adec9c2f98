#pragma once
// One extended CAN frame of the BMS link. The 29-bit identifier packs, from bit 0 up:
// srcOffset (10 bits), segFlag (2), destID (6), srcID (6), ack (1), funId (4).
#include <cstdint>

#include "core/bytes.h"

class BmsCanFrame {
public:
    static constexpr std::uint32_t kHostNode = 6;
    static constexpr std::uint32_t kBmsNode = 3;
    static constexpr std::uint32_t kFunData = 3;
    static constexpr std::uint32_t kFunLink = 8;

    enum SegFlag : std::uint32_t { single = 0, first = 1, middle = 2, last = 3 };

    // A host-to-BMS frame: srcID 6, destID 3, everything else 0, extended format.
    BmsCanFrame();
    BmsCanFrame(std::uint32_t id, Bytes data, int flag = 1) : id(id), flag(flag), data(std::move(data)) {}

    std::uint32_t srcOffset() const { return bits(0, 10); }
    std::uint32_t segFlag() const { return bits(10, 2); }
    std::uint32_t destID() const { return bits(12, 6); }
    std::uint32_t srcID() const { return bits(18, 6); }
    std::uint32_t ack() const { return bits(24, 1); }
    std::uint32_t funId() const { return bits(25, 4); }

    // Each setter changes only its own bits.
    void setSrcOffset(std::uint32_t v) { setBits(0, 10, v); }
    void setSegFlag(std::uint32_t v) { setBits(10, 2, v); }
    void setDestID(std::uint32_t v) { setBits(12, 6, v); }
    void setSrcID(std::uint32_t v) { setBits(18, 6, v); }
    void setAck(std::uint32_t v) { setBits(24, 1, v); }
    void setFunId(std::uint32_t v) { setBits(25, 4, v); }

    BmsCanFrame clone() const { return BmsCanFrame(id, Bytes(data), flag); }
    bool operator==(const BmsCanFrame&) const = default;

    std::uint32_t id = 0;
    int flag = 1;  // frame format: 1 = extended identifier
    Bytes data;    // 0 to 8 bytes

private:
    std::uint32_t bits(int from, int count) const { return (id >> from) & ((1u << count) - 1); }
    void setBits(int from, int count, std::uint32_t v)
    {
        const std::uint32_t mask = ((1u << count) - 1) << from;
        id = (id & ~mask) | ((v << from) & mask);
    }
};
