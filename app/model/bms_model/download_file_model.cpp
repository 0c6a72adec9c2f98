#include "model/bms_model/download_file_model.h"

#include <algorithm>
#include <memory>

#include <QDateTime>
#include <QIODevice>
#include <QStringDecoder>

#include "core/chosen_file.h"
#include "core/deployment_settings.h"
#include "core/read_exactly.h"
#include "model/bms_model/download_data.h"
#include "tools/crc.h"
#include "tools/lib_crypto.h"

namespace {

// Each byte is widened before its shift, since a plain byte would be promoted to a signed int, too
// small for a high byte moved up 24 bits. Bytes 00 01 C2 00 give 115200. The caller guarantees
// four bytes from at.
std::uint32_t u32be(const std::uint8_t* b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8)
        | std::uint32_t(b[at + 3]);
}

// UTF-8 text with zero bytes removed, then trimmed.
QString headerText(const std::uint8_t* b, std::size_t at, std::size_t size, const char* what)
{
    // Zero bytes are dropped wherever they stand, not just at the end, so a text does not stop at
    // the first one.
    QByteArray raw;
    for (std::size_t i = at; i < at + size; ++i)
        if (b[i] != 0)
            raw.append(static_cast<char>(b[i]));
    // Stateless because the field is a complete text: a sequence cut off at its end is not held
    // over for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must stay QString: decode() returns a lazy result that is converted here, and
    // hasError() knows nothing before that.
    const QString text = utf8.decode(raw);
    if (utf8.hasError())
        throw DownloadFileError(std::string("the package's ") + what + " is not valid UTF-8");
    return text.trimmed();
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Turns a failed load into an exception, so that callers can use the returned function table
// without a null check.
const LibCrypto& crypto()
{
    QString error;
    const LibCrypto* loaded = LibCrypto::load(&error);
    if (!loaded)
        throw DownloadFileError("OpenSSL's libcrypto could not be loaded: " + error.toStdString());
    return *loaded;
}

// The key must hold 16 bytes, because the library reads that many from the pointer without knowing
// the length. The context is released through the loaded library's own function, also when an
// exception is thrown.
CipherContext cipherFor(const Bytes& key)
{
    const LibCrypto& c = crypto();
    CipherContext context(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
    if (!context || c.EVP_DecryptInit_ex(context.get(), c.EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1)
        throw DownloadFileError("AES-128 is not available");
    // With padding on, the library would hold back the last block and report fewer bytes than it
    // was given, which decipherBlocks treats as a failure.
    c.EVP_CIPHER_CTX_set_padding(context.get(), 0);
    return context;
}

// Deciphers size bytes (whole blocks) in place, many blocks at a call.
bool decipherBlocks(EVP_CIPHER_CTX* context, std::uint8_t* data, std::size_t size)
{
    const LibCrypto& c = crypto();
    // The library takes the length as an int, too small for the largest image. The step is a
    // multiple of 16, so no block is split between calls, and ECB does not chain blocks, so the
    // division leaves the result unchanged.
    constexpr std::size_t kStep = std::size_t(1) << 20;
    for (std::size_t at = 0; at < size; at += kStep) {
        const int length = int(std::min(kStep, size - at));
        int produced = 0;
        // A size that is not a multiple of 16 fails here too: of 20 bytes, 16 would be produced.
        if (c.EVP_DecryptUpdate(context, data + at, &produced, data + at, length) != 1 || produced != length)
            return false;
    }
    return true;
}

// Exactly size bytes of the file into out.
void readPart(QIODevice& file, std::uint8_t* out, qint64 size)
{
    if (!readExactly(file, out, size))
        throw ChosenFileError(ChosenFileError::Kind::unreadable,
                              "cannot read the file to its end: " + file.errorString().toStdString());
}

} // namespace

DownloadFileModel& DownloadFileModel::instance()
{
    static DownloadFileModel model;
    return model;
}

QString DownloadFileModel::configuredConstant()
{
    return DeploymentSettings::instance().text(DeploymentSettings::kFirmwarePackageKey);
}

// The digest is taken over the 16 decoded bytes, not over the hexadecimal text, so upper and lower
// case digits lead to the same key.
Bytes DownloadFileModel::keyFromConstant(const QString& constantHex)
{
    const QByteArray hex = constantHex.trimmed().toLatin1();
    const QByteArray constant = QByteArray::fromHex(hex);
    // fromHex skips characters that are not digits and accepts an odd count, so 31 digits and one
    // stray character still give 16 bytes. Converting back and comparing catches that.
    if (hex.size() != 32 || constant.size() != 16 || constant.toHex() != hex.toLower())
        throw DownloadFileError("the firmware package key constant is not configured as 32 hexadecimal digits");
    const LibCrypto& c = crypto();
    // Sized for the longest digest the library can write, then cut to the 16 bytes of MD5 once the
    // length is confirmed.
    Bytes key(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (c.EVP_Digest(constant.constData(), constant.size(), key.data(), &length, c.EVP_md5(), nullptr) != 1 || length != 16)
        throw DownloadFileError("MD5 is not available");
    key.resize(16);
    return key;
}

// The result is false in every case, so that a check can record its reason and leave the decode in
// one return statement.
bool DownloadFileModel::refuse(PackageProblem problem, QString why)
{
    _problem = problem;
    _reason = std::move(why);
    return false;
}

// Must run before the callers subtract kHeaderSize from the size: as an unsigned number, the
// difference for a shorter file would wrap to a huge payload length.
void DownloadFileModel::startDecode(qint64 fileSize)
{
    _reason.clear();
    _problem = PackageProblem::none;
    if (fileSize < kHeaderSize)
        throw DownloadFileError("the file is shorter than a package header");
}

bool DownloadFileModel::decodeDownloadFile(const Bytes& file)
{
    startDecode(qint64(file.size()));
    if (!decodeHeader(file.data(), file.size() - kHeaderSize))
        return false;
    // Fetched after the header check, so a foreign file is refused as such even where no key is
    // configured.
    const Bytes key = keyFromConstant(configuredConstant());
    return decipher(Bytes(file.begin() + kHeaderSize, file.end()), key);
}

// The size counts from the file's current position, where the header is expected.
bool DownloadFileModel::readDownloadFile(QIODevice& file, qint64 size)
{
    startDecode(size);
    std::uint8_t header[kHeaderSize];
    readPart(file, header, kHeaderSize);
    if (!decodeHeader(header, std::size_t(size - kHeaderSize)))
        return false;
    // Before the payload is read: without a key it could not be deciphered.
    const Bytes key = keyFromConstant(configuredConstant());
    // Remembered from the file itself, so the second pass finds the payload even if the header did
    // not begin at position 0.
    const qint64 payloadAt = file.pos();
    const auto payloadLength = std::size_t(size - kHeaderSize);
    // The image is checked in bounded pieces before it is kept: a header may describe 4 GiB,
    // and a damaged or foreign file must not take that much memory to be refused.
    if (!imageMatchesCrc(file, payloadLength, key))
        return false;
    if (!file.seek(payloadAt))
        throw ChosenFileError(ChosenFileError::Kind::unreadable,
                              "cannot read the file again: " + file.errorString().toStdString());
    Bytes payload(payloadLength); // std::bad_alloc when the image does not fit in memory
    readPart(file, payload.data(), qint64(payload.size()));
    // Checked again as it is kept: the file may have changed since.
    return decipher(std::move(payload), key);
}

bool DownloadFileModel::imageMatchesCrc(QIODevice& file, std::size_t payloadLength, const Bytes& key)
{
    const CipherContext context = cipherFor(key);
    constexpr std::size_t kPiece = std::size_t(1) << 20; // whole blocks, whole words
    Bytes piece(std::min(kPiece, payloadLength));
    const std::size_t whole = payloadLength / 16 * 16;
    std::uint32_t crc = CRC::kCrc32Start;
    for (std::size_t at = 0; at < payloadLength;) {
        const std::size_t length = std::min(kPiece, payloadLength - at);
        readPart(file, piece.data(), qint64(length));
        // The part of this piece that lies in whole blocks. For a payload of 1 MiB + 5 bytes, the
        // second piece has length 5 and blocks 0, so its 5 bytes are zeroed and still counted in
        // the CRC.
        const std::size_t blocks = std::min(length, whole - std::min(whole, at));
        if (!decipherBlocks(context.get(), piece.data(), blocks))
            return refuse(PackageProblem::undecipherable, QStringLiteral("the image could not be deciphered"));
        std::fill(piece.begin() + std::ptrdiff_t(blocks), piece.begin() + std::ptrdiff_t(length), std::uint8_t(0));
        crc = CRC::crc32Update(crc, piece.data(), length);
        at += length;
    }
    if (crc != crc32)
        return refuse(PackageProblem::crcMismatch, QStringLiteral("CRC-32 of the image does not match"));
    return true;
}

// Fields are stored before they are checked, so a refused header can leave its values behind. A
// wrong magic or format version returns earlier and leaves the fields of the previous decode.
bool DownloadFileModel::decodeHeader(const std::uint8_t* header, std::size_t payloadLength)
{
    // Compares the 10 bytes of the magic. The fixed offsets below leave gaps, such as bytes 10 to
    // 13 and 82 to 85, which are not looked at.
    if (QByteArray(reinterpret_cast<const char*>(header), 10) != QByteArray(kMagic))
        return refuse(PackageProblem::notAPackage, QStringLiteral("not a firmware package (magic)"));
    const std::uint32_t formatVersion = u32be(header, 14);
    if (formatVersion != 1 && formatVersion != 2)
        return refuse(PackageProblem::unknownFormat, QStringLiteral("unknown package format version %1").arg(formatVersion));

    hardwareType = headerText(header, 18, 32, "hardware type");
    hardwareVersion = u32be(header, 50);
    firmwareVersion = u32be(header, 54);
    startAddress = u32be(header, 58);
    endAddress = u32be(header, 62);
    dataLength = u32be(header, 66);
    crc32 = u32be(header, 70);
    pageSize = u32be(header, 74);
    packSize = u32be(header, 78);
    bootBaudRateWord = u32be(header, 86);
    // The header holds unsigned seconds since 1970 in UTC. The text is in the host's time zone, so
    // one package can read differently on two machines.
    buildTime = QDateTime::fromSecsSinceEpoch(u32be(header, 90), Qt::UTC)
                    .toLocalTime()
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    extraText = headerText(header, 98, 32, "extra text");
    mcuType = u32be(header, 134);
    // Dropped before the remaining checks, so that an earlier image does not stay beside the new
    // header's fields if this package is refused.
    data = SharedBytes();
    if (const QString error = headerFieldError(payloadLength); !error.isEmpty())
        return refuse(PackageProblem::inconsistentHeader, error);
    return true;
}

bool DownloadFileModel::decipher(Bytes payload, const Bytes& key)
{
    // Whole blocks only, in place (ECB keeps each block where it is); the bytes after the
    // last whole block are not deciphered and become zero.
    const std::size_t whole = payload.size() / 16 * 16;
    // The temporary context lives until the end of this full expression, which covers the call.
    if (!decipherBlocks(cipherFor(key).get(), payload.data(), whole))
        return refuse(PackageProblem::undecipherable, QStringLiteral("the image could not be deciphered"));
    std::fill(payload.begin() + std::ptrdiff_t(whole), payload.end(), std::uint8_t(0));
    // The CRC runs over the whole payload with its zeroed tail, not over dataLength bytes: of 100
    // bytes, 96 are deciphered and the last 4 count as zero.
    if (CRC::crc32(payload) != crc32)
        return refuse(PackageProblem::crcMismatch, QStringLiteral("CRC-32 of the image does not match"));
    data = std::move(payload);
    return true;
}

QString DownloadFileModel::headerFieldError(std::size_t payloadLength) const
{
    if (pageSize == 0 || packSize == 0 || pageSize > 0x7FFFFFFFu || packSize > 0x7FFFFFFFu)
        return QStringLiteral("page size and pack size must be above 0");
    if (dataLength == 0 || dataLength > payloadLength)
        return QStringLiteral("data length %1 does not fit the payload of %2 bytes").arg(dataLength).arg(payloadLength);
    // The image's blocks and at most a partial block after them: a longer file is not this
    // header's package, and is refused before its payload is read.
    if (payloadLength / 16 > (std::size_t(dataLength) + 15) / 16)
        return QStringLiteral("the file holds %1 bytes after its header, more than its image of %2 bytes")
            .arg(payloadLength)
            .arg(dataLength);
    // Added in 64 bits, because 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and seem to fit.
    // The end address is exclusive: 0x100 bytes at 0x1000 need an end of at least 0x1100.
    if (startAddress > endAddress || std::uint64_t(startAddress) + dataLength > endAddress
        || std::uint64_t(startAddress) + payloadLength > 0x100000000ull)
        return QStringLiteral("the image does not lie within the start and end address");
    // Bit 31 must be clear and the low 30 bits must not be 0, whichever unit bit 30 selects.
    if ((bootBaudRateWord & 0x80000000u) != 0 || (bootBaudRateWord & 0x3FFFFFFFu) == 0)
        return QStringLiteral("the boot baud rate word is not a speed");
    return {};
}

QString DownloadFileModel::getBootBaudRateString() const
{
    if (bootBaudRateWord & 0x80000000u)
        throw DownloadFileError("the boot baud rate word has bit 31 set");
    // Bit 30 is the unit flag and is masked off the number: 0x400000FA gives "250k".
    if (bootBaudRateWord & 0x40000000u)
        return QString::number(bootBaudRateWord & 0x3FFFFFFFu) + QLatin1Char('k');
    return QString::number(bootBaudRateWord);
}

// Versions keep their low 16 bits and the MCU type its low 8, so a version word of 0x00010203
// becomes 515. The conversions of the page and pack size rely on the limits in headerFieldError.
DownloadData DownloadFileModel::toDownloadData() const
{
    DownloadData d;
    d.hardwareVersion = static_cast<int>(hardwareVersion & 0xFFFF);
    d.firmwareVersion = static_cast<int>(firmwareVersion & 0xFFFF);
    d.startAddress = startAddress;
    d.endAddress = endAddress;
    d.dataLength = dataLength;
    d.crc32 = crc32;
    d.pageSize = static_cast<int>(pageSize);
    d.packSize = static_cast<int>(packSize);
    d.data = data;
    d.mcuType = static_cast<int>(mcuType & 0xFF);
    d.bootBaudRate = getBootBaudRateString();
    return d;
}
