#pragma once
// The release description the firmware release service gives for an offer, validated.
#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

struct FirmwareUpgradeConfiguration {
    std::uint32_t dataStartAddress = 0; // offset of the image inside the downloaded file
    std::uint32_t flashStartAddress = 0;
    qint64 erasePageSize = 0;
    qint64 mcuFamily = 0;
    qint64 transportPacketSize = 0;
    qint64 bootloaderBaudRateUart = 0;
    qint64 bootloaderBaudRateCan = 0;
};

struct FirmwareReleaseMetadata {
    QString bmsType;
    QString firmwareVersion;
    QString fileName;
    qint64 sizeBytes = 0;
    QString sha256; // 64 lower-case hexadecimal digits
    FirmwareUpgradeConfiguration upgrade;
    std::optional<QDateTime> builtAtUtc;
};
