// Installs a firmware package through the device model into the simulated BMS, in real
// time, over each transport that installs firmware: Bluetooth LE (the image goes to the
// Bluetooth module, which programs the BMS), serial, USB-CAN and vendor-library CAN (the
// BMS's boot loader). Prints, as JSON, the install rate per transport: the image's bytes
// over the whole installation (boot switch, erase, write, check, reconnect), and over the
// write phase alone, with the CPU time the process spent.
//   firmware_install_benchmark --package FILE.zwp --can-package FILE.zwp --key HEX
//                              [--transport Ble|Com|ZwCan|GcCan ...] [--out FILE.json]
// The CAN transports take the package whose boot loader speed is a CAN bit rate. The
// simulated links carry bytes at once: the rates are the application's own pace (one reply
// poll per command), not the line rate of a real adapter.
#include <ctime>
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include "core/bytes.h"
#include "core/json.h"
#include "fakes/null_bms_model_telemetry.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/download_file_model.h"
#include "model/bms_model/task/task_download_ota.h"
#include "support/transport_rigs.h"

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::unique_ptr<TransportRig> makeRig(const QString& name)
{
    // Over Bluetooth the module grants the MTU the transport asks for.
    if (name == QLatin1String("Ble"))
        return std::make_unique<BleRig>(512);
    for (const Transport& t : kTransports)
        if (name == QLatin1String(t.name))
            return t.make();
    return nullptr;
}

std::optional<DownloadData> readPackage(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return std::nullopt;
    }
    // The key only while decoding: the vendor-library rig installs settings of its own.
    const DeploymentSettings settings(Json{{DeploymentSettings::kFirmwarePackageKey, key.toStdString()}});
    DeploymentSettings::setInstance(&settings);
    DownloadFileModel packages;
    const bool valid = packages.decodeDownloadFile(toBytes(file.readAll()));
    DeploymentSettings::setInstance(nullptr);
    if (!valid) {
        std::fprintf(stderr, "%s is no valid package: %s\n", qPrintable(path), qPrintable(packages.reason()));
        return std::nullopt;
    }
    return packages.toDownloadData();
}

// One installation over one transport; the figures, or the reason it failed.
Json installOver(const QString& name, const DownloadData& image)
{
    std::unique_ptr<TransportRig> rig = makeRig(name);
    if (!rig)
        return Json{{"error", "unknown transport"}};
    const bool overBluetooth = rig->otaModule() != nullptr;
    if (PtyBmsLink* line = rig->serialLink())
        line->setBootLoaderBaud(115200);
    SimBmsState& state = rig->bms().state();
    state.bootLoader.leaveAfterIdleMs = 4000;
    state.bootLoader.pageSize = std::uint32_t(image.pageSize);
    RigDriver driver = RigDriver::realTime();
    if (!rig->connect(driver))
        return Json{{"error", "the link did not come up"}};
    NullBmsModelTelemetry telemetry;
    BmsModel model(&telemetry);
    model.init(&rig->communication());
    if (!driver.advanceUntil([&] { return model.latestDynamicData().has_value(); }, Millis(20000)))
        return Json{{"error", "no live data before the installation"}};

    // The write phase: from the first to the last write's progress report.
    const UpdateStep writeStep = overBluetooth ? UpdateStep::downloadBle : UpdateStep::downloadMcu;
    QElapsedTimer wall;
    std::optional<qint64> firstWriteNs;
    qint64 lastWriteNs = 0;
    const double cpuStart = processCpuSeconds();
    wall.start();
    auto handle = model.setBmsDownloadFile(image, QStringLiteral("ctrl.firmwareDownload.local"));
    auto sub = handle.updates().subscribe([&](const auto& update) {
        if (!update.data || update.data->updateStep != writeStep)
            return;
        if (!firstWriteNs)
            firstWriteNs = wall.nsecsElapsed();
        lastWriteNs = wall.nsecsElapsed();
    });
    const bool ended = driver.advanceUntil([&] { return handle.outcome().isReady(); }, Millis(60 * 60 * 1000));
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuStart;
    model.deinit();
    if (!ended)
        return Json{{"error", "the installation did not end within an hour"}};
    const auto outcome = handle.outcome().value();
    Json result;
    if (!outcome.succeeded()) {
        result["error"] = outcome.failure ? outcome.failure->toString().toStdString() : std::string("cancelled");
    } else {
        const auto bytes = double(image.data.size());
        const Bytes flashed = state.bootLoader.flash.read(image.startAddress, std::uint32_t(image.data.size()));
        // The first report comes after the first pack: the phase covers the rest.
        const std::size_t packSize = overBluetooth ? TaskDownloadOta::kPackSize : std::size_t(image.packSize);
        const double writeSeconds = firstWriteNs ? double(lastWriteNs - *firstWriteNs) / 1e9 : 0.0;
        result = Json{
            {"transport", rig->communication().typeName().toStdString()},
            {"bmsHoldsTheImage", flashed == image.data},
            {"installSeconds", seconds},
            {"bytesPerSecond", bytes / seconds},
            {"writeSeconds", writeSeconds},
            {"writeBytesPerSecond", writeSeconds > 0 ? (bytes - double(packSize)) / writeSeconds : 0.0},
            {"packBytes", packSize},
            {"cpuSeconds", cpu},
        };
    }
    rig->disconnect(driver);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption package(QStringLiteral("package"), QStringLiteral("Package for Bluetooth and serial."),
                                     QStringLiteral("file"));
    const QCommandLineOption canPackage(QStringLiteral("can-package"),
                                        QStringLiteral("Package with a CAN boot loader speed."), QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("The packages' constant, 32 hex digits."),
                                 QStringLiteral("hex"));
    const QCommandLineOption transport(QStringLiteral("transport"),
                                       QStringLiteral("Ble, Com, ZwCan or GcCan (repeatable; default all)."),
                                       QStringLiteral("name"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Also write the JSON here."), QStringLiteral("file"));
    parser.addOptions({package, canPackage, key, transport, out});
    parser.process(app);
    if (!parser.isSet(package) || !parser.isSet(canPackage) || !parser.isSet(key)) {
        std::fprintf(stderr, "give --package, --can-package and --key\n");
        return 64;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.tasks.info=false"));

    const std::optional<DownloadData> image = readPackage(parser.value(package), parser.value(key));
    const std::optional<DownloadData> canImage = readPackage(parser.value(canPackage), parser.value(key));
    if (!image || !canImage)
        return 2;
    QStringList names = parser.values(transport);
    if (names.isEmpty())
        names = {QStringLiteral("Ble"), QStringLiteral("Com"), QStringLiteral("ZwCan"), QStringLiteral("GcCan")};

    Json transports = Json::object();
    bool allSucceeded = true;
    for (const QString& name : names) {
        const bool can = name.endsWith(QLatin1String("Can"));
        Json figures = installOver(name, can ? *canImage : *image);
        allSucceeded = allSucceeded && !figures.contains("error") && figures.value("bmsHoldsTheImage", false);
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), figures.dump().c_str());
        transports[name.toStdString()] = std::move(figures);
    }
    const Json result{{"imageBytes", image->data.size()}, {"transports", transports}};
    const std::string text = result.dump(2) + "\n";
    std::fputs(text.c_str(), stdout);
    if (parser.isSet(out)) {
        QFile file(parser.value(out));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.data(), qint64(text.size())) < 0)
            return 2;
    }
    return allSucceeded ? 0 : 1;
}
