#pragma once
// A firmware image ready to be flashed, with the addresses and sizes the boot loader needs.
#include <array>
#include <cstdint>

#include <QString>

#include "core/shared_bytes.h"

class DownloadData {
public:
    int hardwareVersion = 0;  // version word, major * 256 + minor (16 bits used)
    int firmwareVersion = 0;  // version word, major * 256 + minor (16 bits used)
    std::uint32_t startAddress = 0;
    std::uint32_t endAddress = 0;  // startAddress + dataLength
    std::uint32_t dataLength = 0;
    std::uint32_t crc32 = 0;  // CRC-32 of the image
    int pageSize = 0;         // erase page size in bytes
    int packSize = 0;         // image bytes per flash-write command
    SharedBytes data;      // copies of the record share the image
    int mcuType = 0;       // sent with the boot command (8 bits used)
    QString bootBaudRate;  // "115200" (serial) or "250k" (CAN)

    // The six 32-bit words the flash-check command sends, in this order: hardware version,
    // firmware version, start address, end address, data length, CRC-32.
    std::array<std::uint32_t, 6> flashCheckWords() const;

    // Why this image cannot be flashed as described (no image, a page or pack size that
    // would never advance, addresses past the 32-bit flash space, no boot speed); empty
    // when it can. Checked before anything is sent to a BMS.
    QString planError() const;

    bool operator==(const DownloadData&) const = default;
};
