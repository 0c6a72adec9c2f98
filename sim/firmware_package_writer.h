#pragma once
// Writes firmware package files (".zwp") the way the maker's packaging tool does, and
// damaged ones for tests: a 256-byte big-endian header, then the image enciphered with
// AES-128-ECB under the MD5 of the 16-byte package constant.
#include <cstdint>
#include <optional>

#include <QString>

#include "core/bytes.h"

struct FirmwarePackageLayout {
    Bytes image;              // padded with 0xFF to whole 16-byte blocks when written
    QString hardwareType = QStringLiteral("ZWB-16S");
    QString extraText = QStringLiteral("simulated release");
    std::uint32_t formatVersion = 1;
    std::uint32_t hardwareVersion = 0x0102;
    std::uint32_t firmwareVersion = 0x0A05;
    std::uint32_t startAddress = 0x08004000;
    std::optional<std::uint32_t> endAddress; // none: start + image length
    std::uint32_t pageSize = 1024;
    std::uint32_t packSize = 256;
    std::uint32_t bootBaudRateWord = 115200; // 0x40000000 | kbit/s for a CAN bit rate
    std::uint32_t buildTime = 1765800000;    // seconds since 1970, UTC
    std::uint32_t mcuType = 1;
};

enum class PackageFault {
    none,
    wrongMagic,
    lowerCaseMagic,
    formatVersion3,
    badCrc,
    cutShort,        // header only, cut inside it
    zeroPageSize,
    zeroPackSize,
    dataLengthPastPayload,
    startAfterEnd,
    imageBeyondEnd,
    bootBaudBit31,
    invalidUtf8Text,
};

// The fault's command-line name ("wrong-magic", ...), and back; none for an unknown name.
QString packageFaultName(PackageFault fault);
std::optional<PackageFault> packageFaultFromName(const QString& name);
const std::initializer_list<PackageFault>& allPackageFaults();

// The image padded as the package carries it (and the boot loader ends up holding).
Bytes paddedPackageImage(const Bytes& image);
// The package bytes; keyConstantHex is the 16-byte constant as 32 hexadecimal digits.
Bytes writeFirmwarePackage(const FirmwarePackageLayout& package, const QString& keyConstantHex,
                           PackageFault fault = PackageFault::none);
// Reproducible image bytes for tests and benchmarks.
Bytes sampleFirmwareImage(std::size_t length, std::uint32_t seed = 1);
