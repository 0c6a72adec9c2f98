// The firmware package reader (".zwp"). The first byte picks the mode: the rest as a whole
// file, or the fields of a package written as the packaging tool does, with one of the
// known faults or none. Beyond "no crash": an accepted package always carries an image
// whose CRC-32 is the header's and can be flashed as described (no zero step, nothing past
// the 32-bit flash space, a boot speed); a sound package is read back with its own fields;
// a package with a fault in its content is never accepted; reading the file from a device,
// header first, decides the same way.
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include <QBuffer>

#include "core/deployment_settings.h"
#include "firmware_package_writer.h"
#include "fuzz_support.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/download_file_model.h"
#include "tools/crc.h"

namespace {
const QString kConstant = QStringLiteral("00112233445566778899aabbccddeeff");

// The image of the file read from a device, header first; none when it is refused.
std::optional<Bytes> readFromDevice(const Bytes& file)
{
    QByteArray bytes = toQByteArray(file);
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    DownloadFileModel model;
    try {
        if (!model.readDownloadFile(device, device.size()))
            return std::nullopt;
    } catch (const DownloadFileError&) {
        return std::nullopt;
    }
    return model.data.bytes();
}

// Reads a file; none when it is refused in either way.
std::optional<DownloadData> read(const Bytes& file)
{
    const std::optional<Bytes> fromDevice = readFromDevice(file);
    DownloadFileModel model;
    bool accepted = false;
    try {
        accepted = model.decodeDownloadFile(file);
    } catch (const DownloadFileError&) {
        fuzz::require(!fromDevice, "the device reader decides as the byte reader does");
        return std::nullopt;
    }
    fuzz::require(accepted == model.reason().isEmpty(), "a refusal always has a reason, an acceptance none");
    fuzz::require(fromDevice == (accepted ? std::optional<Bytes>(model.data.bytes()) : std::nullopt),
                  "the device reader decides as the byte reader does, with the same image");
    if (!accepted)
        return std::nullopt;
    fuzz::require(model.data.size() == file.size() - DownloadFileModel::kHeaderSize, "the image is the whole payload");
    fuzz::require(CRC::crc32(model.data) == model.crc32, "an accepted image has the header's CRC-32");
    fuzz::require(model.dataLength > 0 && model.dataLength <= model.data.size(), "the data length lies in the image");
    const DownloadData download = model.toDownloadData();
    fuzz::require(download.planError().isEmpty(), "an accepted package can be flashed as described");
    return download;
}

std::uint32_t soundStep(FuzzedDataProvider& input)
{
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(1, 4096) : input.ConsumeIntegral<std::uint32_t>();
}

void checkWritten(FuzzedDataProvider& input)
{
    FirmwarePackageLayout package;
    package.formatVersion = input.ConsumeIntegralInRange<std::uint32_t>(1, 2);
    package.hardwareVersion = input.ConsumeIntegral<std::uint32_t>();
    package.firmwareVersion = input.ConsumeIntegral<std::uint32_t>();
    package.startAddress = input.ConsumeBool() ? 0x08000000u + input.ConsumeIntegral<std::uint16_t>() * 16u
                                            : input.ConsumeIntegral<std::uint32_t>();
    package.pageSize = soundStep(input);
    package.packSize = soundStep(input);
    package.bootBaudRateWord = input.ConsumeBool() ? 0x40000000u | input.ConsumeIntegralInRange<std::uint32_t>(1, 1000)
                                                : input.ConsumeIntegral<std::uint32_t>();
    package.buildTime = input.ConsumeIntegral<std::uint32_t>();
    package.mcuType = input.ConsumeIntegral<std::uint32_t>();
    const auto& faults = allPackageFaults();
    const std::size_t pick = input.ConsumeIntegralInRange<std::size_t>(0, faults.size());
    const PackageFault fault = pick == faults.size() ? PackageFault::none : *(faults.begin() + pick);
    package.hardwareType = QString::fromStdString(input.ConsumeRandomLengthString(40));
    package.extraText = QString::fromStdString(input.ConsumeRandomLengthString(40));
    package.image = input.ConsumeRemainingBytes<std::uint8_t>();

    const Bytes file = writeFirmwarePackage(package, kConstant, fault);
    const std::optional<DownloadData> download = read(file);
    const Bytes image = paddedPackageImage(package.image);
    switch (fault) {
    case PackageFault::none: {
        const bool sound = !image.empty() && package.pageSize > 0 && package.pageSize <= 0x7FFFFFFFu && package.packSize > 0
            && package.packSize <= 0x7FFFFFFFu
            && std::uint64_t(package.startAddress) + image.size() <= 0xFFFFFFFFull && (package.bootBaudRateWord & 0x80000000u) == 0
            && (package.bootBaudRateWord & 0x3FFFFFFFu) != 0;
        // Texts cut inside a character are not valid UTF-8; the rest of the header decides.
        const bool textsWhole = package.hardwareType.toUtf8().size() <= 32 && package.extraText.toUtf8().size() <= 32;
        if (sound && textsWhole) {
            fuzz::require(download.has_value(), "a sound package is accepted");
            fuzz::require(download->data == image && download->startAddress == package.startAddress
                              && download->dataLength == image.size() && download->pageSize == int(package.pageSize)
                              && download->packSize == int(package.packSize)
                              && download->firmwareVersion == int(package.firmwareVersion & 0xFFFF),
                          "a sound package reads back with its own fields");
        }
        break;
    }
    case PackageFault::startAfterEnd:
    case PackageFault::imageBeyondEnd:
        break; // the writer's addresses may wrap into a sound header
    default:
        fuzz::require(!download.has_value(), "a package with a fault is refused");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static const DeploymentSettings settings(Json{{DeploymentSettings::kFirmwarePackageKey, kConstant.toStdString()}});
    DeploymentSettings::setInstance(&settings);
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        checkWritten(input);
    else
        (void)read(input.ConsumeRemainingBytes<std::uint8_t>());
    return 0;
}
