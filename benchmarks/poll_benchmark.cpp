// Attaches the device model to a simulated BMS and runs a fixed number of live-data poll
// cycles in real time, then prints the cycle period, the CPU time per cycle and the peak
// memory of the process.
//
//   poll_benchmark [--cycles N] [--transport loopback|vendor-can]
//
// Transports: "loopback" hands request frames straight to the simulator; "vendor-can"
// goes through the GC CAN transport, which loads the fake vendor library (libfakecan.so
// beside this program) with the simulated BMS on its first channel at 250 kbit/s, so the
// CAN segmentation and the library calls are part of every cycle.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include "core/deployment_settings.h"
#include "fake_vendor_can_device.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "sim_standard_handlers.h"
#include "simulated_bms.h"
#include "core/fire_and_forget.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/communication/base_communication.h"
#include "sim_loopback_communication.h"

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// The vendor-library path: the GC CAN transport loading the fake vendor library, whose
// simulated BMS answers every command.
std::unique_ptr<BaseCommunication> makeVendorCanTransport(const DeploymentSettings& settings)
{
    DeploymentSettings::setInstance(&settings);
    FakeVendorCanDevice::instance().reset();
    installStandardHandlers(FakeVendorCanDevice::instance().simulator());
    return std::make_unique<GcCanCommunication>();
}

struct Measure {
    std::vector<qint64> publishedAtNs; // wall time of each published poll result
    double cpuAtFirst = 0.0;
    double cpuAtLast = 0.0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption cyclesOption(QStringLiteral("cycles"), QStringLiteral("Poll cycles to measure."),
                                    QStringLiteral("N"), QStringLiteral("20"));
    QCommandLineOption transportOption(QStringLiteral("transport"),
                                       QStringLiteral("loopback or vendor-can."), QStringLiteral("name"),
                                       QStringLiteral("loopback"));
    parser.addOption(cyclesOption);
    parser.addOption(transportOption);
    parser.process(app);

    // A benchmark has no user to ask: the consent gate is open.
    BaseCommunication::setConsentGate([] { return true; });
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.tasks.info=false"));

    SimulatedBms simulator;
    const QString fakeLibrary = QCoreApplication::applicationDirPath() + QStringLiteral("/libfakecan.so");
    const DeploymentSettings settings(Json{{DeploymentSettings::kVendorCanLibraryPath, fakeLibrary.toStdString()}});
    std::unique_ptr<BaseCommunication> transport;
    QString speed;
    const QString transportName = parser.value(transportOption);
    if (transportName == QLatin1String("loopback")) {
        transport = std::make_unique<SimLoopbackCommunication>(simulator.simulator());
    } else if (transportName == QLatin1String("vendor-can")) {
        transport = makeVendorCanTransport(settings);
        speed = QStringLiteral("250k");
    } else {
        std::fprintf(stderr, "unknown transport: %s\n", qPrintable(transportName));
        return 2;
    }

    const int cycles = std::max(1, parser.value(cyclesOption).toInt());
    const double cpuStart = processCpuSeconds();
    QElapsedTimer total;
    total.start();

    Measure measure;
    BmsModel model;
    QElapsedTimer wall;
    QObject::connect(&model, &BmsModel::dynamicDataStream, &model, [&](const DynamicData&) {
        measure.publishedAtNs.push_back(wall.nsecsElapsed());
        if (measure.publishedAtNs.size() == 1)
            measure.cpuAtFirst = processCpuSeconds();
        if (int(measure.publishedAtNs.size()) == cycles + 1) {
            measure.cpuAtLast = processCpuSeconds();
            model.deinit();
            QCoreApplication::exit(0);
        }
    });

    // Cycles are counted between published results: the first one only starts the clock.
    auto start = [&]() -> QCoro::Task<void> {
        co_await transport->refreshDeviceList();
        const auto table = transport->deviceTableSnapshot();
        bool connected = false;
        if (!table.empty()) {
            DeviceInfo device = table.entries().front().second;
            if (!speed.isEmpty())
                device.speed = speed;
            connected = co_await transport->connect(device);
        }
        if (!connected) {
            std::fprintf(stderr, "connecting to the simulated BMS failed\n");
            QCoreApplication::exit(1);
            co_return;
        }
        wall.start();
        model.init(transport.get());
        if (!model.isRunning()) {
            std::fprintf(stderr, "the device model did not attach\n");
            QCoreApplication::exit(1);
        }
    };
    // A BMS that stops answering would otherwise keep the benchmark waiting for ever.
    QTimer::singleShot(std::chrono::seconds(10 + 5 * cycles), &app, [] {
        std::fprintf(stderr, "no poll results in time\n");
        QCoreApplication::exit(1);
    });

    // Start inside the event loop, so that an early failure's exit() reaches it.
    QMetaObject::invokeMethod(&app, [&] { fireAndForget(start(), "benchmark start"); }, Qt::QueuedConnection);
    const int code = app.exec();
    DeploymentSettings::setInstance(nullptr);
    if (code != 0)
        return code;

    const auto& at = measure.publishedAtNs;
    std::vector<double> periodsMs;
    for (std::size_t i = 1; i < at.size(); ++i)
        periodsMs.push_back(double(at[i] - at[i - 1]) / 1e6);
    std::sort(periodsMs.begin(), periodsMs.end());
    double sum = 0.0;
    for (double p : periodsMs)
        sum += p;
    const double mean = periodsMs.empty() ? 0.0 : sum / double(periodsMs.size());
    const double median = periodsMs.empty() ? 0.0 : periodsMs[periodsMs.size() / 2];
    const double cpuPerCycleMs = (measure.cpuAtLast - measure.cpuAtFirst) * 1000.0 / double(cycles);

    std::printf("transport:            %s\n", qPrintable(transport->typeName()));
    std::printf("poll cycles:          %d\n", cycles);
    std::printf("cycle period (ms):    mean %.1f  median %.1f  min %.1f  max %.1f\n", mean, median,
                periodsMs.empty() ? 0.0 : periodsMs.front(), periodsMs.empty() ? 0.0 : periodsMs.back());
    std::printf("CPU per cycle (ms):   %.3f\n", cpuPerCycleMs);
    std::printf("process CPU total (s): %.3f over %.1f s wall\n", processCpuSeconds() - cpuStart,
                double(total.elapsed()) / 1000.0);
    std::printf("peak memory (KiB):    %ld\n", peakResidentKiB());
    return 0;
}
