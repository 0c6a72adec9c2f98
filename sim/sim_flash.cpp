#include "sim_flash.h"

Bytes& SimFlash::block(std::uint32_t index)
{
    auto it = _blocks.find(index);
    if (it == _blocks.end())
        it = _blocks.emplace(index, Bytes(kBlock, _fill)).first;
    return it->second;
}

void SimFlash::erase(std::uint32_t address, std::uint32_t length)
{
    for (std::uint64_t a = address; a < std::uint64_t(address) + length && a <= 0xFFFFFFFFu; ++a)
        block(static_cast<std::uint32_t>(a / kBlock))[a % kBlock] = 0xFF;
}

void SimFlash::write(std::uint32_t address, const Bytes& data)
{
    std::uint64_t a = address;
    for (std::uint8_t byte : data) {
        if (a > 0xFFFFFFFFu)
            break;
        std::uint8_t& cell = block(static_cast<std::uint32_t>(a / kBlock))[a % kBlock];
        cell &= byte;
        ++a;
    }
}

Bytes SimFlash::read(std::uint32_t address, std::uint32_t length) const
{
    Bytes out;
    out.reserve(length);
    for (std::uint64_t a = address; a < std::uint64_t(address) + length && a <= 0xFFFFFFFFu; ++a) {
        auto it = _blocks.find(static_cast<std::uint32_t>(a / kBlock));
        out.push_back(it == _blocks.end() ? _fill : it->second[a % kBlock]);
    }
    return out;
}
