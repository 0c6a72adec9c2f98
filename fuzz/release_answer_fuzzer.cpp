// The firmware release service's answers: the release metadata for an offer, a refused
// request's answer, and the version and speed fields the installer derives from them.
// Beyond "no crash": every refusal is a FirmwareUpdateException with a code and a message;
// accepted metadata is for the offered BMS and version, names a plain ".bin" file with a
// positive size, a SHA-256 of 64 lower-case hexadecimal digits and positive upgrade
// numbers, and a build time that is valid and in UTC when there is one; a protocol
// version accepted is two numbers of 0..255; a speed accepted is written back as given.
#include <cstddef>
#include <cstdint>

#include <QRegularExpression>
#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "firmware_update/firmware_update_exception.h"
#include "firmware_update/firmware_update_service.h"
#include "fuzz_support.h"

namespace {
FirmwareUpdateOffer offer()
{
    FirmwareUpdateOffer o;
    o.serialNumber = QStringLiteral("ZWB0001");
    o.model = QStringLiteral("ZWB-16S");
    o.hardwareVersion = QStringLiteral("1.2");
    o.currentFirmwareVersion = QStringLiteral("10.4");
    o.targetFirmwareVersion = QStringLiteral("10.5");
    o.ticket = QStringLiteral("ticket");
    return o;
}

template<typename F>
bool refused(F&& step)
{
    try {
        step();
        return false;
    } catch (const FirmwareUpdateException& e) {
        fuzz::require(!e.code().isEmpty() && !e.message().isEmpty(), "a refusal has a code and a message");
        return true;
    }
}

void checkMetadata(const Json& answer)
{
    static const QRegularExpression fileName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*\\.bin$"));
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    const FirmwareUpdateOffer o = offer();
    FirmwareReleaseMetadata m;
    if (refused([&] { m = FirmwareUpdateService::parseMetadata(answer, o); }))
        return;
    fuzz::require(m.bmsType == o.model && m.firmwareVersion == o.targetFirmwareVersion, "metadata for the offer");
    fuzz::require(fileName.match(m.fileName).hasMatch() && !m.fileName.contains(QLatin1Char('/')), "a plain file name");
    fuzz::require(m.sizeBytes > 0 && sha.match(m.sha256).hasMatch(), "a size and a SHA-256");
    const FirmwareUpgradeConfiguration& u = m.upgrade;
    fuzz::require(u.erasePageSize > 0 && u.mcuFamily > 0 && u.transportPacketSize > 0 && u.bootloaderBaudRateUart > 0
                      && u.bootloaderBaudRateCan > 0,
                  "positive upgrade numbers");
    if (m.builtAtUtc)
        fuzz::require(m.builtAtUtc->isValid() && m.builtAtUtc->timeSpec() == Qt::UTC, "a build time is valid and in UTC");
}

void checkFields(FuzzedDataProvider& input)
{
    const QString text = QString::fromStdString(input.ConsumeRandomLengthString(16));
    int code = -1;
    if (!refused([&] { code = FirmwareUpdateService::encodeProtocolVersion(text, QStringLiteral("Firmware version")); })) {
        fuzz::require(code >= 0 && code <= 0xFFFF, "a protocol version fits 16 bits");
        const QStringList parts = text.split(QLatin1Char('.'));
        fuzz::require(parts.size() == 2 && parts[0].toInt() == code >> 8 && parts[1].toInt() == (code & 0xFF),
                      "a protocol version is its two numbers");
    }
    const qint64 rate = input.ConsumeBool() ? input.ConsumeIntegralInRange<qint64>(0, 2000000) : input.ConsumeIntegral<qint64>();
    QString can;
    if (!refused([&] { can = FirmwareUpdateService::canBaudString(rate); }))
        fuzz::require(can == QString::number(rate / 1000) + QLatin1Char('k') && rate % 1000 == 0, "a CAN speed as given");
    QString uart;
    if (!refused([&] { uart = FirmwareUpdateService::uartBaudString(rate); }))
        fuzz::require(uart == QString::number(rate), "a serial speed as given");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        checkFields(input);
        return 0;
    }
    const std::string body = input.ConsumeRemainingBytesAsString();
    const Json parsed = parseJsonOrDiscard(std::string_view(body));
    // The service reads only a JSON object; anything else it refuses before this step.
    if (!parsed.is_discarded() && parsed.is_object())
        checkMetadata(parsed);
    return 0;
}
