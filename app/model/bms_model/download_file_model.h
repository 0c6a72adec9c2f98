#pragma once
// Reads firmware package files (".zwp"): a 256-byte big-endian header that describes the
// image and how to flash it, then the image enciphered with AES-128-ECB. The key is the MD5
// digest of the deployment's 16-byte package constant. One process-wide instance holds the
// fields of the last file read.
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <QString>

#include "core/shared_bytes.h"

class DownloadData;
class QIODevice;

// A package that cannot be read at all: too short, bad text, no key configured.
class DownloadFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a package was refused, for the user's message.
enum class PackageProblem { none, notAPackage, unknownFormat, inconsistentHeader, undecipherable, crcMismatch };

class DownloadFileModel {
public:
    static constexpr int kHeaderSize = 256;
    // The image lies within the 32-bit flash address space.
    static constexpr qint64 kMaxFileBytes = kHeaderSize + (qint64(1) << 32);
    static constexpr const char* kMagic = "Vextrumoid";

    static DownloadFileModel& instance();
    DownloadFileModel() = default;

    // True when bytes are a valid package: magic, format version 1 or 2, consistent header
    // fields and the CRC-32 of the deciphered image. On false the fields must not be used
    // (reason() says why). Throws DownloadFileError for a file shorter than the header,
    // invalid UTF-8 in a header text, or a missing package key.
    bool decodeDownloadFile(const Bytes& file);
    // The same for a package in an open, seekable file of the given size: the header first,
    // checked against the size, so that a file that cannot be a package is refused without
    // reading the rest; then the payload in bounded pieces, deciphered and checked against
    // its CRC-32 without being kept; only then read again straight into the image. Also
    // throws ChosenFileError when the file ends early or cannot be read, and std::bad_alloc
    // when a sound image does not fit in memory.
    bool readDownloadFile(QIODevice& file, qint64 size);
    // Why the last decode gave false (developer text), empty after a success.
    const QString& reason() const { return _reason; }
    // The same as a kind, none after a success.
    PackageProblem problem() const { return _problem; }

    // "115200" for a baud rate word, "250k" for a CAN bit rate word (bit 30 set); throws
    // DownloadFileError when bit 31 is set.
    QString getBootBaudRateString() const;
    // The image ready to flash, built from the fields of the last successful decode; it
    // shares the image with this model.
    DownloadData toDownloadData() const;

    // The 16-byte key derived from the constant (32 hexadecimal digits). Throws
    // DownloadFileError when the constant is not 16 bytes written that way.
    static Bytes keyFromConstant(const QString& constantHex);
    // The deployment's constant.
    static QString configuredConstant();

    QString magic = QString::fromLatin1(kMagic);
    QString hardwareType;
    std::uint32_t hardwareVersion = 0;
    std::uint32_t firmwareVersion = 0;
    std::uint32_t startAddress = 0;
    std::uint32_t endAddress = 0;
    std::uint32_t dataLength = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t packSize = 0;
    std::uint32_t bootBaudRateWord = 0;
    QString buildTime;
    QString extraText;
    std::uint32_t mcuType = 0;
    SharedBytes data; // the deciphered payload, zero after the last whole block

private:
    bool refuse(PackageProblem problem, QString why);
    // A new decode: no problem yet; throws for a file shorter than the header.
    void startDecode(qint64 fileSize);
    // Takes the header fields (kHeaderSize bytes) of a file with this many bytes after
    // them; false for a file that cannot be a package.
    bool decodeHeader(const std::uint8_t* header, std::size_t payloadLength);
    // Deciphers the payload in place and checks its CRC-32; it becomes the image.
    bool decipher(Bytes payload, const Bytes& key);
    // Reads payloadLength bytes of the file in bounded pieces, deciphering each, and checks
    // the CRC-32 of the whole; nothing of it is kept.
    bool imageMatchesCrc(QIODevice& file, std::size_t payloadLength, const Bytes& key);
    // A header field that would make the installation loop, overflow or read past the
    // image; empty when all are sound.
    QString headerFieldError(std::size_t payloadLength) const;

    QString _reason;
    PackageProblem _problem = PackageProblem::none;
};
