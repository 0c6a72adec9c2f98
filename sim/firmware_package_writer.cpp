#include "firmware_package_writer.h"

#include <memory>
#include <stdexcept>

#include "model/bms_model/download_file_model.h"
#include "tools/crc.h"
#include "tools/lib_crypto.h"

namespace {

void putU32(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

void putText(Bytes& b, std::size_t at, std::size_t size, const QString& text)
{
    const QByteArray utf8 = text.toUtf8().left(static_cast<qsizetype>(size));
    std::copy(utf8.begin(), utf8.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

struct FaultName {
    PackageFault fault;
    const char* name;
};
const FaultName kFaultNames[] = {
    {PackageFault::none, "none"},
    {PackageFault::wrongMagic, "wrong-magic"},
    {PackageFault::lowerCaseMagic, "lower-case-magic"},
    {PackageFault::formatVersion3, "version-3"},
    {PackageFault::badCrc, "bad-crc"},
    {PackageFault::cutShort, "cut-short"},
    {PackageFault::zeroPageSize, "zero-page-size"},
    {PackageFault::zeroPackSize, "zero-pack-size"},
    {PackageFault::dataLengthPastPayload, "data-length-past-payload"},
    {PackageFault::startAfterEnd, "start-after-end"},
    {PackageFault::imageBeyondEnd, "image-beyond-end"},
    {PackageFault::bootBaudBit31, "boot-baud-bit-31"},
    {PackageFault::invalidUtf8Text, "invalid-utf8-text"},
};

} // namespace

QString packageFaultName(PackageFault fault)
{
    for (const FaultName& f : kFaultNames)
        if (f.fault == fault)
            return QString::fromLatin1(f.name);
    return {};
}

std::optional<PackageFault> packageFaultFromName(const QString& name)
{
    for (const FaultName& f : kFaultNames)
        if (name == QLatin1String(f.name))
            return f.fault;
    return std::nullopt;
}

const std::initializer_list<PackageFault>& allPackageFaults()
{
    static const std::initializer_list<PackageFault> faults = {
        PackageFault::wrongMagic,   PackageFault::lowerCaseMagic,        PackageFault::formatVersion3,
        PackageFault::badCrc,       PackageFault::cutShort,              PackageFault::zeroPageSize,
        PackageFault::zeroPackSize, PackageFault::dataLengthPastPayload, PackageFault::startAfterEnd,
        PackageFault::imageBeyondEnd, PackageFault::bootBaudBit31,       PackageFault::invalidUtf8Text,
    };
    return faults;
}

Bytes paddedPackageImage(const Bytes& image)
{
    Bytes padded = image;
    while (padded.size() % 16 != 0)
        padded.push_back(0xFF);
    return padded;
}

Bytes sampleFirmwareImage(std::size_t length, std::uint32_t seed)
{
    Bytes image(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = std::uint8_t(x);
    }
    return image;
}

Bytes writeFirmwarePackage(const FirmwarePackageLayout& package, const QString& keyConstantHex, PackageFault fault)
{
    const Bytes image = paddedPackageImage(package.image);
    const auto length = static_cast<std::uint32_t>(image.size());
    Bytes file(DownloadFileModel::kHeaderSize, 0);
    putText(file, 0, 10, QString::fromLatin1(DownloadFileModel::kMagic));
    if (fault == PackageFault::wrongMagic)
        file[9] = 'X';
    if (fault == PackageFault::lowerCaseMagic)
        file[0] = 'v';
    putU32(file, 14, fault == PackageFault::formatVersion3 ? 3 : package.formatVersion);
    putText(file, 18, 32, package.hardwareType);
    if (fault == PackageFault::invalidUtf8Text)
        file[18] = 0xC3, file[19] = 0x28;
    putU32(file, 50, package.hardwareVersion);
    putU32(file, 54, package.firmwareVersion);
    std::uint32_t start = package.startAddress;
    std::uint32_t end = package.endAddress.value_or(package.startAddress + length);
    if (fault == PackageFault::startAfterEnd)
        start = end + 1;
    if (fault == PackageFault::imageBeyondEnd)
        end = start + length - 1;
    putU32(file, 58, start);
    putU32(file, 62, end);
    putU32(file, 66, fault == PackageFault::dataLengthPastPayload ? length + 16 : length);
    putU32(file, 70, CRC::crc32(image) ^ (fault == PackageFault::badCrc ? 1u : 0u));
    putU32(file, 74, fault == PackageFault::zeroPageSize ? 0 : package.pageSize);
    putU32(file, 78, fault == PackageFault::zeroPackSize ? 0 : package.packSize);
    putU32(file, 86, package.bootBaudRateWord | (fault == PackageFault::bootBaudBit31 ? 0x80000000u : 0u));
    putU32(file, 90, package.buildTime);
    putText(file, 98, 32, package.extraText);
    putU32(file, 134, package.mcuType);
    if (fault == PackageFault::cutShort) {
        file.resize(200);
        return file;
    }

    const Bytes key = DownloadFileModel::keyFromConstant(keyConstantHex);
    QString error;
    const LibCrypto* c = LibCrypto::load(&error);
    if (!c)
        throw std::runtime_error("OpenSSL's libcrypto could not be loaded: " + error.toStdString());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(c->EVP_CIPHER_CTX_new(), c->EVP_CIPHER_CTX_free);
    if (!context || c->EVP_EncryptInit_ex(context.get(), c->EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1)
        throw std::runtime_error("AES-128 is not available");
    c->EVP_CIPHER_CTX_set_padding(context.get(), 0);
    file.resize(DownloadFileModel::kHeaderSize + image.size());
    int produced = 0;
    if (c->EVP_EncryptUpdate(context.get(), file.data() + DownloadFileModel::kHeaderSize, &produced, image.data(),
                          static_cast<int>(image.size()))
            != 1
        || produced != static_cast<int>(image.size()))
        throw std::runtime_error("the image could not be enciphered");
    return file;
}
