// Attaches the device model to a simulated BMS and runs a fixed number of live-data poll
// cycles in real time. Before it, in the same process and on the same transport, a bare
// client (the floor) does the same seven live-data requests with nothing around them:
// one reused timer, the frame built, sent, waited for and found. Both are measured alike
// and the model's figures are printed as a ratio to the floor's:
//   - cycle period, CPU time per cycle, peak memory of the process;
//   - UI-loop stalls: events whose handling held the UI loop longer than 16 ms, per cycle
//     (a serial read that blocks for its time-out shows here);
//   - instructions per cycle, when run under callgrind (see below).
//
//   poll_benchmark [--cycles N] [--warmup N] [--transport loopback|vendor-can|serial]
//                  [--telemetry] [--callgrind-out FILE] [--json FILE]
// Each phase first runs --warmup cycles (3) that are not counted. --json writes the figures
// and their ratios to the floor of the same run as JSON (the benchmark result files).
//
// Transports: "loopback" hands request frames straight to the simulator; "vendor-can"
// goes through the GC CAN transport, which loads the fake vendor library (libfakecan.so
// beside this program) with the simulated BMS on its first channel at 250 kbit/s;
// "serial" is the serial transport on a pseudo-terminal whose other end is the simulated
// BMS at 9600 baud. --telemetry adds a third phase: the model feeding a telemetry service
// that collects (a buffer in a temporary folder, a gateway nobody serves), as with the
// user's consent, whose floor is the model phase without consent before it. Its sync timer
// fires every 30 s: give that phase at least as long (--cycles 40).
//
// Instructions: valgrind --tool=callgrind --callgrind-out-file=cg.out build/bin/poll_benchmark
// --callgrind-out cg.out ...: each phase is counted from its first to its last published
// cycle (the counts are zeroed and dumped at those points and read back from cg.out.<n>),
// with the calls of malloc (every allocation) in the same span. With --separate-threads=yes
// the threads' files of a dump are added up: callgrind writes only the UI thread's at a
// phase's end (the SQLite worker's and the network thread's at exit), so a phase counts the
// UI thread; without it, work of those threads from before the phase was seen in its count.
#include <sys/resource.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include "core/async_one_shot.h"
#include "core/deployment_settings.h"
#include "core/json.h"
#include "core/fire_and_forget.h"
#include "fake_vendor_can_device.h"
#include "fakes/pty_bms_link.h"
#include "fakes/termios_serial_port_api.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/bms_model_telemetry.h"
#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/com_communication.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "sim_loopback_communication.h"
#include "sim_standard_handlers.h"
#include "simulated_bms.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "thingsboard/things_board_service.h"

namespace {

constexpr qint64 kStallNs = 16'000'000;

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

// Times every event the UI loop hands out at the top level: one that takes longer than a
// frame (16 ms) is a stall the user would see. Cheaper and steadier than a heartbeat timer,
// whose own wake-ups would swamp the instruction counts.
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (_depth > 0 || !_watching)
            return QCoreApplication::notify(receiver, event);
        ++_depth;
        const qint64 start = _clock.nsecsElapsed();
        const bool handled = QCoreApplication::notify(receiver, event);
        const qint64 took = _clock.nsecsElapsed() - start;
        --_depth;
        _longestNs = std::max(_longestNs, took);
        if (took > kStallNs)
            ++_stalls;
        return handled;
    }

    void watch(bool on)
    {
        if (on && !_clock.isValid())
            _clock.start();
        _watching = on;
    }
    void resetStalls()
    {
        _stalls = 0;
        _longestNs = 0;
    }
    int stalls() const { return _stalls; }
    qint64 longestNs() const { return _longestNs; }

private:
    QElapsedTimer _clock;
    int _depth = 0;
    bool _watching = false;
    int _stalls = 0;
    qint64 _longestNs = 0;
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(QCoreApplication::instance()); }

// What one measured phase gives.
struct PhaseResult {
    std::vector<double> periodsMs;
    double cpuPerCycleMs = 0.0;
    int stalls = 0;
    double longestEventMs = 0.0;
    std::optional<double> instructionsPerCycle;
    std::optional<double> allocationsPerCycle;
};

// Counts published cycles and takes the figures between the first and the last one.
class PhaseMeter {
public:
    PhaseMeter(int cycles, int warmup, QString name, QString callgrindBase)
        : _cycles(cycles), _warmup(warmup), _name(std::move(name)), _callgrindBase(std::move(callgrindBase))
    {
        _wall.start();
    }

    // True once the phase has all its cycles.
    bool cyclePublished()
    {
        if (_warmup > 0) {
            // A session's first cycles carry one-off work (the battery information, the
            // first gateway exchange): the steady state starts after them.
            --_warmup;
            return false;
        }
        _at.push_back(_wall.nsecsElapsed());
        if (_at.size() == 1) {
            // The first counted cycle only starts the clocks.
            CALLGRIND_ZERO_STATS;
            timedApp()->resetStalls();
            _cpuAtFirst = processCpuSeconds();
        }
        if (int(_at.size()) < _cycles + 1)
            return false;
        _result.cpuPerCycleMs = (processCpuSeconds() - _cpuAtFirst) * 1000.0 / double(_cycles);
        _result.stalls = timedApp()->stalls();
        _result.longestEventMs = double(timedApp()->longestNs()) / 1e6;
        if (RUNNING_ON_VALGRIND) {
            CALLGRIND_DUMP_STATS_AT(qPrintable(_name));
            readDump();
        }
        for (std::size_t i = 1; i < _at.size(); ++i)
            _result.periodsMs.push_back(double(_at[i] - _at[i - 1]) / 1e6);
        std::sort(_result.periodsMs.begin(), _result.periodsMs.end());
        return true;
    }
    bool done() const { return _warmup == 0 && int(_at.size()) >= _cycles + 1; }
    const PhaseResult& result() const { return _result; }

private:
    // The dump's total instructions and its calls of malloc, per cycle.
    void readDump()
    {
        static int dumps = 0;
        const QString base = _callgrindBase.isEmpty()
            ? QStringLiteral("callgrind.out.%1").arg(::getpid())
            : _callgrindBase;
        const QString name = base + QLatin1Char('.') + QString::number(++dumps);
        // Under --separate-threads=yes each thread has a file of its own: name-01, name-02...
        QStringList files;
        if (QFile::exists(name))
            files << name;
        for (int thread = 1; thread < 100; ++thread) {
            const QString part = name + QStringLiteral("-%1").arg(thread, 2, 10, QLatin1Char('0'));
            if (QFile::exists(part))
                files << part;
        }
        if (files.isEmpty()) {
            std::fprintf(stderr, "callgrind dump %s not found (pass --callgrind-out)\n", qPrintable(name));
            return;
        }
        double instructions = 0;
        double mallocCalls = 0;
        for (const QString& path : files)
            readDumpFile(path, instructions, mallocCalls);
        _result.instructionsPerCycle = instructions / double(_cycles);
        _result.allocationsPerCycle = mallocCalls / double(_cycles);
    }

    static void readDumpFile(const QString& path, double& instructions, double& mallocCalls)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // Function names are given once, "fn=(id) name" or "cfn=(id) name", and by their id
        // after that.
        QByteArray mallocId;
        bool callingMalloc = false;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.startsWith("summary:")) {
                instructions += line.mid(8).trimmed().toDouble();
            } else if (line.startsWith("fn=") || line.startsWith("cfn=")) {
                const bool call = line.startsWith("cfn=");
                const QByteArray ref = line.mid(call ? 4 : 3);
                const int space = ref.indexOf(' ');
                if (space > 0 && ref.mid(space + 1) == "malloc")
                    mallocId = ref.left(space);
                if (call)
                    callingMalloc = !mallocId.isEmpty() && (space > 0 ? ref.left(space) : ref) == mallocId;
            } else if (line.startsWith("calls=")) {
                if (callingMalloc)
                    mallocCalls += line.mid(6).split(' ').value(0).toDouble();
                callingMalloc = false;
            }
        }
    }

    int _cycles;
    int _warmup;
    QString _name;
    QString _callgrindBase;
    QElapsedTimer _wall;
    std::vector<qint64> _at;
    double _cpuAtFirst = 0.0;
    PhaseResult _result;
};

// The floor's only wait: one object, one timer id at a time, no allocation per wait.
class BareTimer final : public QObject {
public:
    struct Wait {
        BareTimer& timer;
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            timer._waiting = handle;
            timer.startTimer(ms, Qt::PreciseTimer);
        }
        void await_resume() const noexcept {}
    };
    Wait wait(int ms) { return Wait{*this, ms}; }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        killTimer(event->timerId());
        std::exchange(_waiting, {}).resume();
    }

private:
    std::coroutine_handle<> _waiting;
};

// The bare client: the seven live-data requests of a poll, each sent, waited for as the
// protocol does (100 ms, then again while no complete reply is there), and found; then
// the model's pause of 100 ms before the next cycle.
QCoro::Task<void> bareClient(BaseCommunication& transport, PhaseMeter& meter, int& failures)
{
    static constexpr std::uint8_t kCodes[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0x6A, 0xA4};
    BareTimer timer;
    while (!meter.done()) {
        for (const std::uint8_t code : kCodes) {
            Bytes frame = ProtocolBase::buildRequestFrame(code, {});
            if (!co_await transport.sendData(std::move(frame))) {
                ++failures;
                continue;
            }
            bool found = false;
            for (int poll = 0; poll < ProtocolBase::kReceivePolls && !found; ++poll) {
                co_await timer.wait(ProtocolBase::kPollIntervalMs);
                const Bytes bytes = co_await transport.receiveData();
                found = ProtocolBase::findReplyFrame(bytes).body.has_value();
            }
            if (!found)
                ++failures;
        }
        meter.cyclePublished();
        if (!meter.done())
            co_await timer.wait(100);
    }
}

// The telemetry service as the application runs it with consent: a buffer in a temporary
// folder and a gateway that nobody serves, so uploads fail and records stay buffered.
class CollectingTelemetry final : public BmsModelTelemetry {
public:
    CollectingTelemetry()
    {
        GatewayConfig config;
        config.baseUrl = QStringLiteral("https://127.0.0.1:9");
        config.clientId = QStringLiteral("benchmark");
        config.clientSecret = QStringLiteral("benchmark");
        _service = std::make_unique<ThingsBoardService>(
            std::make_unique<SqliteTelemetryStore>([this] { return _dir.path(); }),
            std::make_unique<GatewayClient>(config));
    }
    QCoro::Task<void> start() { return _service->initializeWithConsent(true); }

    void recordDynamicData(const DynamicData& data, const QString& type) override { _service->recordDynamicData(data, type); }
    void observeBatteryInfo(const BatteryInfo& info) override { _service->observeBatteryInfo(info); }
    void invalidateDeviceRegistration() override { _service->invalidateDeviceRegistration(); }
    void endDeviceSession() override { _service->endDeviceSession(); }
    void saveOperationLog(const QString& type, const Json& record, const QString& operation) override
    {
        _service->saveOperationLog(type, record, operation);
    }

private:
    QTemporaryDir _dir;
    std::unique_ptr<ThingsBoardService> _service;
};

void printPhase(const char* name, const PhaseResult& r)
{
    const auto& p = r.periodsMs;
    double sum = 0.0;
    for (double v : p)
        sum += v;
    std::printf("%-6s cycle period (ms):  mean %.1f  median %.1f  min %.1f  max %.1f\n", name,
                p.empty() ? 0.0 : sum / double(p.size()), p.empty() ? 0.0 : p[p.size() / 2],
                p.empty() ? 0.0 : p.front(), p.empty() ? 0.0 : p.back());
    std::printf("%-6s CPU per cycle (ms):  %.3f\n", name, r.cpuPerCycleMs);
    std::printf("%-6s UI stalls > 16 ms:   %.2f per cycle (longest event %.1f ms)\n", name,
                p.empty() ? 0.0 : double(r.stalls) / double(p.size()), r.longestEventMs);
    if (r.instructionsPerCycle)
        std::printf("%-6s instructions/cycle:  %.0f\n", name, *r.instructionsPerCycle);
    if (r.allocationsPerCycle)
        std::printf("%-6s allocations/cycle:   %.0f\n", name, *r.allocationsPerCycle);
}

Json phaseJson(const PhaseResult& r)
{
    Json phase = Json::object();
    const auto& p = r.periodsMs;
    if (!p.empty())
        phase["cycleMedianMs"] = p[p.size() / 2];
    phase["cpuPerCycleMs"] = r.cpuPerCycleMs;
    phase["stallsPerCycle"] = p.empty() ? 0.0 : double(r.stalls) / double(p.size());
    phase["longestEventMs"] = r.longestEventMs;
    if (r.instructionsPerCycle)
        phase["instructionsPerCycle"] = *r.instructionsPerCycle;
    if (r.allocationsPerCycle)
        phase["allocationsPerCycle"] = *r.allocationsPerCycle;
    return phase;
}

// Each figure of a phase as a ratio to the same figure of its floor.
Json ratiosJson(const PhaseResult& m, const PhaseResult& f)
{
    Json ratios = Json::object();
    if (f.cpuPerCycleMs > 0.0)
        ratios["cpuPerCycle"] = m.cpuPerCycleMs / f.cpuPerCycleMs;
    if (f.instructionsPerCycle && m.instructionsPerCycle && *f.instructionsPerCycle > 0.0)
        ratios["instructionsPerCycle"] = *m.instructionsPerCycle / *f.instructionsPerCycle;
    if (f.allocationsPerCycle && m.allocationsPerCycle && *f.allocationsPerCycle > 0.0)
        ratios["allocationsPerCycle"] = *m.allocationsPerCycle / *f.allocationsPerCycle;
    return ratios;
}

void printRatios(const char* what, const PhaseResult& m, const PhaseResult& f)
{
    const Json ratios = ratiosJson(m, f);
    for (const auto& [key, value] : ratios.items())
        std::printf("%s %s: %.2f\n", what, key.c_str(), value.get<double>());
}

} // namespace

int main(int argc, char** argv)
{
    TimedApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption cyclesOption(QStringLiteral("cycles"), QStringLiteral("Poll cycles to measure."),
                                    QStringLiteral("N"), QStringLiteral("20"));
    QCommandLineOption transportOption(QStringLiteral("transport"),
                                       QStringLiteral("loopback, vendor-can or serial."), QStringLiteral("name"),
                                       QStringLiteral("loopback"));
    QCommandLineOption telemetryOption(QStringLiteral("telemetry"),
                                       QStringLiteral("Feed a collecting telemetry service."));
    QCommandLineOption callgrindOption(QStringLiteral("callgrind-out"),
                                       QStringLiteral("The --callgrind-out-file given to valgrind."),
                                       QStringLiteral("file"));
    QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Write the figures as JSON."),
                                  QStringLiteral("file"));
    QCommandLineOption warmupOption(QStringLiteral("warmup"), QStringLiteral("Cycles run before counting."),
                                    QStringLiteral("N"), QStringLiteral("3"));
    parser.addOption(cyclesOption);
    parser.addOption(warmupOption);
    parser.addOption(transportOption);
    parser.addOption(telemetryOption);
    parser.addOption(callgrindOption);
    parser.addOption(jsonOption);
    parser.process(app);

    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.tasks.info=false\nquorvane.telemetry.warning=false"));

    SimulatedBms simulator;
    const QString fakeLibrary = QCoreApplication::applicationDirPath() + QStringLiteral("/libfakecan.so");
    const DeploymentSettings settings(Json{{DeploymentSettings::kVendorCanLibraryPath, fakeLibrary.toStdString()}});
    std::unique_ptr<PtyBmsLink> ptyLink;
    std::unique_ptr<BaseCommunication> transport;
    QString speed;
    const QString transportName = parser.value(transportOption);
    if (transportName == QLatin1String("loopback")) {
        transport = std::make_unique<SimLoopbackCommunication>(simulator.simulator());
    } else if (transportName == QLatin1String("vendor-can")) {
        DeploymentSettings::setInstance(&settings);
        FakeVendorCanDevice::instance().reset();
        installStandardHandlers(FakeVendorCanDevice::instance().simulator());
        transport = std::make_unique<GcCanCommunication>();
        speed = QStringLiteral("250k");
    } else if (transportName == QLatin1String("serial")) {
        ptyLink = std::make_unique<PtyBmsLink>(simulator.simulator(), 9600);
        auto ports = std::make_unique<TermiosSerialPortApi>();
        ports->addPort(ptyLink->slavePath());
        transport = std::make_unique<ComCommunication>(std::move(ports));
        speed = QStringLiteral("9600");
    } else {
        std::fprintf(stderr, "unknown transport: %s\n", qPrintable(transportName));
        return 2;
    }
    // A benchmark has no user to ask: the consent gate is open.
    transport->setConsentGate([] { return true; });

    const int cycles = std::max(1, parser.value(cyclesOption).toInt());
    const int warmup = std::max(0, parser.value(warmupOption).toInt());
    const QString callgrindBase = parser.value(callgrindOption);
    const double cpuStart = processCpuSeconds();
    QElapsedTimer total;
    total.start();

    const bool withTelemetry = parser.isSet(telemetryOption);
    std::unique_ptr<CollectingTelemetry> telemetry;
    PhaseMeter floor(cycles, warmup, QStringLiteral("floor"), callgrindBase);
    std::unique_ptr<PhaseMeter> poll;
    std::unique_ptr<PhaseMeter> consenting;
    int floorFailures = 0;

    // One model attached for the phase's cycles, then detached.
    auto modelPhase = [&](BmsModelTelemetry* feed, PhaseMeter& meter) -> QCoro::Task<bool> {
        BmsModel model(feed);
        AsyncOneShot<> finished;
        QObject context;
        QObject::connect(&model, &BmsModel::dynamicDataStream, &context, [&](const DynamicData&) {
            if (meter.cyclePublished())
                finished.resolve();
        });
        model.init(transport.get());
        if (!model.isRunning()) {
            std::fprintf(stderr, "the device model did not attach\n");
            co_return false;
        }
        co_await finished.wait();
        co_await model.deinitAndWait();
        co_return true;
    };

    auto run = [&]() -> QCoro::Task<void> {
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
        timedApp()->watch(true);
        co_await bareClient(*transport, floor, floorFailures);
        // Cycles are counted between published results: the first one only starts the clocks.
        poll = std::make_unique<PhaseMeter>(cycles, warmup, QStringLiteral("model"), callgrindBase);
        bool attached = co_await modelPhase(nullptr, *poll);
        if (attached && withTelemetry) {
            telemetry = std::make_unique<CollectingTelemetry>();
            co_await telemetry->start();
            consenting = std::make_unique<PhaseMeter>(cycles, warmup, QStringLiteral("telemetry"), callgrindBase);
            attached = co_await modelPhase(telemetry.get(), *consenting);
        }
        QCoreApplication::exit(attached ? 0 : 1);
    };
    // A BMS that stops answering would otherwise keep the benchmark waiting for ever.
    QTimer::singleShot(std::chrono::seconds(30 + 15 * (cycles + warmup)), &app, [] {
        std::fprintf(stderr, "no poll results in time\n");
        QCoreApplication::exit(1);
    });

    // Start inside the event loop, so that an early failure's exit() reaches it.
    QMetaObject::invokeMethod(&app, [&] { fireAndForget(run(), "benchmark run"); }, Qt::QueuedConnection);
    const int code = app.exec();
    timedApp()->watch(false);
    DeploymentSettings::setInstance(nullptr);
    if (code != 0)
        return code;

    const PhaseResult& f = floor.result();
    const PhaseResult& m = poll->result();
    std::printf("transport:            %s\n", qPrintable(transport->typeName()));
    std::printf("poll cycles:          %d per phase\n", cycles);
    if (floorFailures > 0)
        std::printf("floor requests without a reply: %d\n", floorFailures);
    printPhase("floor", f);
    printPhase("model", m);
    printRatios("model / floor", m, f);
    Json result = {{"transport", transport->typeName().toStdString()},
                   {"cycles", cycles},
                   {"floor", phaseJson(f)},
                   {"model", phaseJson(m)},
                   {"modelToFloor", ratiosJson(m, f)}};
    if (consenting) {
        const PhaseResult& t = consenting->result();
        printPhase("consent", t);
        printRatios("consent / model", t, m);
        result["telemetry"] = phaseJson(t);
        // Its floor: the same poll without consent.
        result["telemetryToModel"] = ratiosJson(t, m);
    }
    std::printf("process CPU total (s): %.3f over %.1f s wall\n", processCpuSeconds() - cpuStart,
                double(total.elapsed()) / 1000.0);
    std::printf("peak memory (KiB):    %ld\n", peakResidentKiB());
    result["peakMemoryKiB"] = peakResidentKiB();
    if (parser.isSet(jsonOption)) {
        QFile out(parser.value(jsonOption));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(QByteArray::fromStdString(result.dump(2)) + "\n");
    }
    return 0;
}
