#pragma once
#include <cstdint>

#include "core/bytes.h"

// The checksum the BMS firmware computes over memory images: CRC-32/MPEG-2 over the data
// padded with 0xFF to whole 32-bit words, each word's bytes reversed.
class CRC {
public:
    static std::uint32_t crc32(const Bytes& data);
};
