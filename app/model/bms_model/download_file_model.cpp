#include "model/bms_model/download_file_model.h"

#include <memory>

#include <QDateTime>
#include <QStringDecoder>

#include "core/deployment_settings.h"
#include "model/bms_model/download_data.h"
#include "tools/crc.h"
#include "tools/lib_crypto.h"

namespace {

std::uint32_t u32be(const Bytes& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8)
        | std::uint32_t(b[at + 3]);
}

// UTF-8 text with zero bytes removed, then trimmed.
QString headerText(const Bytes& b, std::size_t at, std::size_t size, const char* what)
{
    QByteArray raw;
    for (std::size_t i = at; i < at + size; ++i)
        if (b[i] != 0)
            raw.append(static_cast<char>(b[i]));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(raw);
    if (utf8.hasError())
        throw DownloadFileError(std::string("the package's ") + what + " is not valid UTF-8");
    return text.trimmed();
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const LibCrypto& crypto()
{
    QString error;
    const LibCrypto* loaded = LibCrypto::load(&error);
    if (!loaded)
        throw DownloadFileError("OpenSSL's libcrypto could not be loaded: " + error.toStdString());
    return *loaded;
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

Bytes DownloadFileModel::keyFromConstant(const QString& constantHex)
{
    const QByteArray hex = constantHex.trimmed().toLatin1();
    const QByteArray constant = QByteArray::fromHex(hex);
    if (hex.size() != 32 || constant.size() != 16 || constant.toHex() != hex.toLower())
        throw DownloadFileError("the firmware package key constant is not configured as 32 hexadecimal digits");
    const LibCrypto& c = crypto();
    Bytes key(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (c.EVP_Digest(constant.constData(), constant.size(), key.data(), &length, c.EVP_md5(), nullptr) != 1 || length != 16)
        throw DownloadFileError("MD5 is not available");
    key.resize(16);
    return key;
}

bool DownloadFileModel::refuse(PackageProblem problem, QString why)
{
    _problem = problem;
    _reason = std::move(why);
    return false;
}

bool DownloadFileModel::decodeDownloadFile(const Bytes& file)
{
    _reason.clear();
    _problem = PackageProblem::none;
    if (file.size() < std::size_t(kHeaderSize))
        throw DownloadFileError("the file is shorter than a package header");
    if (QByteArray(reinterpret_cast<const char*>(file.data()), 10) != QByteArray(kMagic))
        return refuse(PackageProblem::notAPackage, QStringLiteral("not a firmware package (magic)"));
    const std::uint32_t formatVersion = u32be(file, 14);
    if (formatVersion != 1 && formatVersion != 2)
        return refuse(PackageProblem::unknownFormat, QStringLiteral("unknown package format version %1").arg(formatVersion));

    hardwareType = headerText(file, 18, 32, "hardware type");
    hardwareVersion = u32be(file, 50);
    firmwareVersion = u32be(file, 54);
    startAddress = u32be(file, 58);
    endAddress = u32be(file, 62);
    dataLength = u32be(file, 66);
    crc32 = u32be(file, 70);
    pageSize = u32be(file, 74);
    packSize = u32be(file, 78);
    bootBaudRateWord = u32be(file, 86);
    buildTime = QDateTime::fromSecsSinceEpoch(u32be(file, 90), Qt::UTC)
                    .toLocalTime()
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    extraText = headerText(file, 98, 32, "extra text");
    mcuType = u32be(file, 134);

    const std::size_t payloadLength = file.size() - kHeaderSize;
    data.assign(payloadLength, 0);
    if (const QString error = headerFieldError(payloadLength); !error.isEmpty())
        return refuse(PackageProblem::inconsistentHeader, error);

    const Bytes key = keyFromConstant(configuredConstant());
    const LibCrypto& c = crypto();
    CipherContext context(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
    if (!context || c.EVP_DecryptInit_ex(context.get(), c.EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1)
        throw DownloadFileError("AES-128 is not available");
    c.EVP_CIPHER_CTX_set_padding(context.get(), 0);
    for (std::size_t at = 0; at + 16 <= payloadLength; at += 16) {
        int produced = 0;
        if (c.EVP_DecryptUpdate(context.get(), data.data() + at, &produced, file.data() + kHeaderSize + at, 16) != 1
            || produced != 16)
            return refuse(PackageProblem::undecipherable, QStringLiteral("the image could not be deciphered"));
    }
    if (CRC::crc32(data) != crc32)
        return refuse(PackageProblem::crcMismatch, QStringLiteral("CRC-32 of the image does not match"));
    return true;
}

QString DownloadFileModel::headerFieldError(std::size_t payloadLength) const
{
    if (pageSize == 0 || packSize == 0 || pageSize > 0x7FFFFFFFu || packSize > 0x7FFFFFFFu)
        return QStringLiteral("page size and pack size must be above 0");
    if (dataLength == 0 || dataLength > payloadLength)
        return QStringLiteral("data length %1 does not fit the payload of %2 bytes").arg(dataLength).arg(payloadLength);
    if (startAddress > endAddress || std::uint64_t(startAddress) + dataLength > endAddress
        || std::uint64_t(startAddress) + payloadLength > 0x100000000ull)
        return QStringLiteral("the image does not lie within the start and end address");
    if ((bootBaudRateWord & 0x80000000u) != 0 || (bootBaudRateWord & 0x3FFFFFFFu) == 0)
        return QStringLiteral("the boot baud rate word is not a speed");
    return {};
}

QString DownloadFileModel::getBootBaudRateString() const
{
    if (bootBaudRateWord & 0x80000000u)
        throw DownloadFileError("the boot baud rate word has bit 31 set");
    if (bootBaudRateWord & 0x40000000u)
        return QString::number(bootBaudRateWord & 0x3FFFFFFFu) + QLatin1Char('k');
    return QString::number(bootBaudRateWord);
}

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
