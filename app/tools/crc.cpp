#include "tools/crc.h"

#include <array>

namespace {
constexpr std::uint32_t kPolynomial = 0x04C11DB7u;

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : (reg << 1);
        table[i] = reg;
    }
    return table;
}
constexpr auto kTable = makeTable();
} // namespace

std::uint32_t CRC::crc32(const Bytes& data)
{
    std::uint32_t reg = 0xFFFFFFFFu;
    const std::size_t words = (data.size() + 3) / 4;
    for (std::size_t w = 0; w < words; ++w) {
        // Feed each little-endian word most significant byte first; missing bytes are 0xFF.
        for (int k = 3; k >= 0; --k) {
            const std::size_t index = w * 4 + static_cast<std::size_t>(k);
            const std::uint8_t byte = index < data.size() ? data[index] : 0xFF;
            reg = (reg << 8) ^ kTable[((reg >> 24) ^ byte) & 0xFF];
        }
    }
    return reg;
}
