#pragma once
// Simulated MCU flash: pages never erased hold the old firmware (read as 0x00), erased
// bytes read 0xFF, and a write can only clear bits (NOR flash), so an image written
// without erasing first reads back wrong.
#include <cstdint>
#include <map>

#include "core/bytes.h"

class SimFlash {
public:
    static constexpr std::uint8_t kOldFirmwareByte = 0x00;
    static constexpr std::uint32_t kBlock = 4096;

    void erase(std::uint32_t address, std::uint32_t length);
    void write(std::uint32_t address, const Bytes& data);
    Bytes read(std::uint32_t address, std::uint32_t length) const;
    // Erases everything (a module that wipes its whole staging area at once).
    void eraseAll()
    {
        _blocks.clear();
        _fill = 0xFF;
    }

private:
    Bytes& block(std::uint32_t index);

    std::map<std::uint32_t, Bytes> _blocks; // by address / kBlock
    std::uint8_t _fill = kOldFirmwareByte;  // what untouched blocks hold
};
