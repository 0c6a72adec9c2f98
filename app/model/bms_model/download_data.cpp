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

QString DownloadData::planError() const
{
    if (data.empty())
        return QStringLiteral("the image is empty");
    if (pageSize <= 0 || packSize <= 0)
        return QStringLiteral("page size and pack size must be above 0");
    if (std::uint64_t(startAddress) + data.size() > 0x100000000ull)
        return QStringLiteral("the image runs past the end of the flash address space");
    if (bootBaudRate.trimmed().isEmpty())
        return QStringLiteral("the boot loader speed is missing");
    return {};
}
