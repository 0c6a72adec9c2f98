// The firmware download as the service runs it against a loopback release service: the
// release file is the input's remaining bytes, a partial download of it may lie in the
// cache, and the service answers the (resumed) download with the right bytes or with wrong
// ones: the range ignored, a wrong or garbled Content-Range, a byte changed, the body cut
// off or longer than the release, another status, another checksum header. Beyond "no
// crash": every failure is a FirmwareUpdateException with a code and a message and leaves
// no wrong file in the release's place; what is prepared is exactly the release file, its
// image the file from the data offset on; a download that the service answers correctly,
// resumed or whole, succeeds; and so does the next one after a failure.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "firmware_update/firmware_update_exception.h"
#include "firmware_update/firmware_update_service.h"
#include "fuzz_support.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"
#include "thingsboard/gateway_client.h"

namespace {
enum class Serve { resumed, whole, garbledRange, wrongStart, changedByte, cutOff, longer, otherStatus, count };

struct Scenario {
    QByteArray file;
    QByteArray sha; // lower-case hexadecimal
    std::uint32_t dataStart = 0;
    Serve serve = Serve::resumed;
    bool shaHeaderRight = true;
    int status = 200;
    qsizetype position = 0; // the byte changed, or where the body is cut
    QByteArray range;       // a garbled Content-Range
};

Scenario scenario;

QString hex32(std::uint32_t value) { return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0')); }

Json metadata()
{
    return Json{{"schemaVersion", 1},
                {"product", {{"bmsType", "ZW-16S"}}},
                {"firmware",
                 {{"version", "3.6"}, {"fileName", "zw16s-3.6.bin"}, {"sizeBytes", scenario.file.size()},
                  {"sha256", scenario.sha.toStdString()}}},
                {"upgrade",
                 {{"dataType", "program"}, {"dataStartAddress", hex32(scenario.dataStart).toStdString()},
                  {"flashStartAddress", "0x08004000"}, {"erasePageSize", 1024}, {"mcuFamily", 3},
                  {"transportPacketSize", 256}, {"bootloaderBaudRateUart", 115200}, {"bootloaderBaudRateCAN", 250000}}}};
}

ScriptedAnswer download(const RecordedRequest& request)
{
    const Scenario& s = scenario;
    ScriptedAnswer a;
    a.contentType = "application/octet-stream";
    a.headers = {{"x-firmware-sha256", s.shaHeaderRight ? s.sha : QByteArray(64, 'e')}};
    if (s.serve == Serve::otherStatus) {
        a.status = s.status;
        a.body = "ticket expired";
        a.contentType = "text/plain";
        return a;
    }
    const QByteArray range = request.header("range");
    qint64 from = range.startsWith("bytes=") ? range.mid(6, range.size() - 7).toLongLong() : 0;
    if (s.serve == Serve::whole || range.isEmpty()) {
        from = 0;
    } else {
        a.status = 206;
        const qint64 claimed = s.serve == Serve::wrongStart ? from + 1 : from;
        a.headers.emplace_back("Content-Range", s.serve == Serve::garbledRange
                                                    ? s.range
                                                    : "bytes " + QByteArray::number(claimed) + "-"
                                                          + QByteArray::number(s.file.size() - 1) + "/"
                                                          + QByteArray::number(s.file.size()));
    }
    a.body = s.file.mid(from);
    if (s.serve == Serve::changedByte && !a.body.isEmpty())
        a.body[s.position % a.body.size()] = char(a.body[s.position % a.body.size()] ^ 0x01);
    if (s.serve == Serve::longer)
        a.body += "tail";
    if (s.serve == Serve::cutOff)
        a.cutAfterBytes = int(s.position % (a.body.size() + 1));
    return a;
}

ScriptedAnswer answer(const RecordedRequest& request)
{
    if (request.path() == "/v1/firmware/metadata") {
        ScriptedAnswer a = ScriptedAnswer::json(200, metadata());
        a.headers = {{"x-firmware-sha256", scenario.sha}};
        return a;
    }
    if (request.path() == "/v1/firmware")
        return download(request);
    return ScriptedAnswer::json(404, Json::object());
}

struct Fixture {
    Fixture()
        : cache(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/firmware-cache-XXXXXX")
                                                           : QDir::tempPath() + QStringLiteral("/firmware-cache-XXXXXX"))
    {
        server.setHandler(answer);
        GatewayConfig gateway;
        gateway.baseUrl = server.baseUrl();
        service = std::make_unique<FirmwareUpdateService>(
            server.baseUrl(), std::make_unique<GatewayClient>(gateway),
            [](DeviceRegistration) -> QCoro::Task<void> { co_return; }, [this] { return cache.path(); });
    }
    LoopbackHttpServer server;
    QTemporaryDir cache;
    std::unique_ptr<FirmwareUpdateService> service;
};

FirmwareUpdateOffer offer()
{
    FirmwareUpdateOffer o;
    o.serialNumber = QStringLiteral("ZWB-1234");
    o.model = QStringLiteral("ZW-16S");
    o.hardwareVersion = QStringLiteral("1.2");
    o.currentFirmwareVersion = QStringLiteral("3.5");
    o.targetFirmwareVersion = QStringLiteral("3.6");
    o.ticket = QStringLiteral("t-1");
    return o;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static Fixture* const fixture = new Fixture();
    FuzzedDataProvider input(data, size);
    // The partial file: none, the release's first bytes, those with one changed, or too many.
    const int part = input.ConsumeIntegralInRange(0, 3);
    const qsizetype partLength = input.ConsumeIntegralInRange<qsizetype>(0, 1 << 20);
    Scenario& s = scenario;
    s.serve = static_cast<Serve>(input.ConsumeIntegralInRange(0, int(Serve::count) - 1));
    s.shaHeaderRight = input.ConsumeProbability<float>() < 0.9f;
    s.status = input.ConsumeIntegralInRange(200, 599);
    s.position = input.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t dataStart = input.ConsumeIntegralInRange<std::uint32_t>(0, 512);
    s.range = QByteArray::fromStdString(input.ConsumeRandomLengthString(64));
    s.file = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    if (s.file.isEmpty())
        return 0;
    s.dataStart = std::uint32_t(std::min<qsizetype>(dataStart, s.file.size() - 1));
    s.sha = QCryptographicHash::hash(s.file, QCryptographicHash::Sha256).toHex();

    const QString folder = fixture->service->releaseDirectory();
    const QString finalPath = QDir(folder).filePath(QString::fromLatin1(s.sha) + QStringLiteral(".bin"));
    const QString partPath = finalPath + QStringLiteral(".part");
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QFile::remove(QDir(folder).filePath(name));
    QByteArray partial;
    if (part == 1 || part == 2)
        partial = s.file.left(partLength % (s.file.size() + 1));
    if (part == 2 && !partial.isEmpty())
        partial[s.position % partial.size()] = char(partial[s.position % partial.size()] ^ 0x80);
    if (part == 3)
        partial = s.file + "more";
    if (part != 0) {
        QFile file(partPath);
        fuzz::require(file.open(QIODevice::WriteOnly) && file.write(partial) == partial.size(), "the partial file is written");
    }

    // Answered correctly: the range honoured or the file sent whole, from a good start.
    const bool answeredRight = (s.serve == Serve::resumed || s.serve == Serve::whole) && s.shaHeaderRight
                               && (part == 0 || part == 1 || part == 3);
    const auto prepare = [&] {
        return syncAwait(fixture->service->downloadAndPrepare({}, offer(), [](FirmwarePreparationStage, double) {}, false));
    };
    const auto requirePrepared = [&](const PreparedFirmware& prepared) {
        fuzz::require(prepared.filePath == finalPath && contents(finalPath) == s.file, "what is prepared is the release file");
        fuzz::require(prepared.downloadData.data == toBytes(s.file.mid(s.dataStart)), "the image is the file from its offset");
        fuzz::require(!QFile::exists(partPath), "no partial file is left");
    };
    try {
        requirePrepared(prepare());
    } catch (const FirmwareUpdateException& e) {
        fuzz::require(!e.code().isEmpty() && !e.message().isEmpty(), "a failure has a code and a message");
        fuzz::require(!answeredRight, "a download answered correctly succeeds");
        fuzz::require(!QFile::exists(finalPath) || contents(finalPath) == s.file, "no wrong file in the release's place");
        // What a failure leaves behind never stands in the way of the next download (a
        // partial file changed on disk is found out by that one and gone after it).
        if (part != 2) {
            s.serve = Serve::resumed;
            s.shaHeaderRight = true;
            try {
                requirePrepared(prepare());
            } catch (const FirmwareUpdateException&) {
                fuzz::require(false, "the download after a failed one succeeds");
            }
        }
    }
    return 0;
}
