#pragma once
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

// The checksum the BMS firmware computes over memory images: CRC-32/MPEG-2 over the data
// padded with 0xFF to whole 32-bit words, each word's bytes reversed.
class CRC {
public:
    static std::uint32_t crc32(const Bytes& data);
    // The same over data given in pieces: from kCrc32Start, each piece but the last a whole
    // number of words.
    static constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
    static std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
};
