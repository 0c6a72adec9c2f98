#include "model/bms_model/download_data.h"

std::array<std::uint32_t, 6> DownloadData::flashCheckWords() const
{
    return {static_cast<std::uint32_t>(hardwareVersion),
            static_cast<std::uint32_t>(firmwareVersion),
            startAddress,
            endAddress,
            dataLength,
            crc32};
}
