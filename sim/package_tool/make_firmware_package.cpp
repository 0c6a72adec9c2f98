// make_firmware_package --out FILE.zwp (--image FILE | --random BYTES) [options]
// Writes a firmware package the application reads; --fault writes a damaged one.
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "core/deployment_settings.h"
#include "firmware_package_writer.h"

namespace {
std::optional<std::uint32_t> number(const QString& text)
{
    bool ok = false;
    const qulonglong v = text.startsWith(QLatin1String("0x")) ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "make_firmware_package: %s\n", qPrintable(message));
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a firmware package file from an image."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Package file to write."), QStringLiteral("file"));
    const QCommandLineOption image(QStringLiteral("image"), QStringLiteral("Raw image to package."), QStringLiteral("file"));
    const QCommandLineOption random(QStringLiteral("random"), QStringLiteral("Package a reproducible image of this many bytes."),
                                    QStringLiteral("bytes"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("Package constant, 32 hex digits (default: the deployment setting)."),
                                 QStringLiteral("hex"));
    const QCommandLineOption bootBaud(QStringLiteral("boot-baud"), QStringLiteral("Boot loader speed: 115200 or 250k."),
                                      QStringLiteral("speed"), QStringLiteral("115200"));
    const QCommandLineOption version(QStringLiteral("firmware-version"), QStringLiteral("Firmware version word."),
                                     QStringLiteral("word"), QStringLiteral("0x0A05"));
    const QCommandLineOption start(QStringLiteral("start"), QStringLiteral("Flash start address."), QStringLiteral("address"),
                                   QStringLiteral("0x08004000"));
    const QCommandLineOption page(QStringLiteral("page-size"), QStringLiteral("Erase page size."), QStringLiteral("bytes"),
                                  QStringLiteral("1024"));
    const QCommandLineOption pack(QStringLiteral("pack-size"), QStringLiteral("Bytes per write command."),
                                  QStringLiteral("bytes"), QStringLiteral("256"));
    const QCommandLineOption hardware(QStringLiteral("hardware-type"), QStringLiteral("Hardware type text."),
                                      QStringLiteral("text"), QStringLiteral("ZWB-16S"));
    QStringList faultNames;
    for (PackageFault f : allPackageFaults())
        faultNames << packageFaultName(f);
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Write a damaged package: ") + faultNames.join(QStringLiteral(", ")),
                                   QStringLiteral("name"), QStringLiteral("none"));
    parser.addOptions({out, image, random, key, bootBaud, version, start, page, pack, hardware, fault});
    parser.process(app);

    if (!parser.isSet(out) || parser.isSet(image) == parser.isSet(random))
        return fail(QStringLiteral("give --out and exactly one of --image and --random"));
    FirmwarePackageLayout layout;
    if (parser.isSet(image)) {
        QFile in(parser.value(image));
        if (!in.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(in.fileName(), in.errorString()));
        layout.image = toBytes(in.readAll());
    } else {
        const auto length = number(parser.value(random));
        if (!length || *length == 0)
            return fail(QStringLiteral("--random needs a length above 0"));
        layout.image = sampleFirmwareImage(*length);
    }
    const QString speed = parser.value(bootBaud);
    const auto rate = number(speed.endsWith(QLatin1Char('k')) ? speed.chopped(1) : speed);
    const auto firmware = number(parser.value(version));
    const auto startAddress = number(parser.value(start));
    const auto pageSize = number(parser.value(page));
    const auto packSize = number(parser.value(pack));
    const auto faultValue = packageFaultFromName(parser.value(fault));
    if (!rate || !firmware || !startAddress || !pageSize || !packSize)
        return fail(QStringLiteral("a number option is not a number"));
    if (!faultValue)
        return fail(QStringLiteral("unknown fault %1").arg(parser.value(fault)));
    layout.bootBaudRateWord = speed.endsWith(QLatin1Char('k')) ? (0x40000000u | *rate) : *rate;
    layout.firmwareVersion = *firmware;
    layout.startAddress = *startAddress;
    layout.pageSize = *pageSize;
    layout.packSize = *packSize;
    layout.hardwareType = parser.value(hardware);
    const QString constant =
        parser.isSet(key) ? parser.value(key) : DeploymentSettings::instance().text(DeploymentSettings::kFirmwarePackageKey);

    try {
        const Bytes package = writeFirmwarePackage(layout, constant, *faultValue);
        QFile file(parser.value(out));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(toQByteArray(package)) != qint64(package.size()))
            return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return 0;
}
