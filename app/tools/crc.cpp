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

std::uint32_t CRC::crc32(const Bytes& data) { return crc32Update(kCrc32Start, data.data(), data.size()); }

std::uint32_t CRC::crc32Update(std::uint32_t reg, const std::uint8_t* data, std::size_t size)
{
    const auto feed = [&reg](std::uint8_t byte) { reg = (reg << 8) ^ kTable[((reg >> 24) ^ byte) & 0xFF]; };
    // Each little-endian word most significant byte first.
    const std::size_t whole = size / 4 * 4;
    for (std::size_t w = 0; w < whole; w += 4) {
        feed(data[w + 3]);
        feed(data[w + 2]);
        feed(data[w + 1]);
        feed(data[w]);
    }
    if (whole == size)
        return reg;
    // The last word's missing bytes are 0xFF.
    for (std::size_t k = 4; k-- > 0;)
        feed(whole + k < size ? data[whole + k] : std::uint8_t(0xFF));
    return reg;
}
