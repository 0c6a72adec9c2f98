/*
 * Runs FirmwareUpdateService against a loopback HTTP server that plays both the gateway and the
 * release service, from the offer to an image ready to flash. ReleaseServer answers from one
 * generated file, and its settings bend single answers; the fixture joins it to the service and a
 * temporary cache folder. The download tests get an offer first, set the misbehaviour, then
 * prepare and check the error code, the files in the cache and the recorded requests. The last two
 * tests check metadata parsing and the encoding of versions and speeds without a download.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "fakes/null_bms_model_telemetry.h"
#include "firmware_package_writer.h"
#include "firmware_update/firmware_update_exception.h"
#include "firmware_update/firmware_update_service.h"
#include "model/bms_model/bms_model.h"
#include "sim_loopback_communication.h"
#include "sim_standard_handlers.h"
#include "support/loopback_http_server.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"
#include "thingsboard/device_registration.h"
#include "thingsboard/gateway_client.h"
#include "tools/crc.h"

namespace {

// Must agree with dataStartAddress in metadata(), or the service would cut the image out of the
// file at the wrong place.
constexpr std::uint32_t kDataOffset = 0x100; // the image starts behind a header of the release file

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

DeviceRegistration registration()
{
    return DeviceRegistration(QStringLiteral("ZWB-1234"), QStringLiteral("ZW-16S"), QStringLiteral("1.2"),
                              QStringLiteral("3.5"), Json::object());
}

// The release service and the gateway on one loopback server.
class ReleaseServer {
public:
    ReleaseServer()
    {
        // The release hash covers header and image together, while only the part behind the header
        // is flashed.
        file = QByteArray(kDataOffset, char(0x5A)) + toQByteArray(sampleFirmwareImage(20000));
        sha = sha256Hex(file);
        // The handler keeps this, so the object must stay where it was built.
        server.setHandler([this](const RecordedRequest& r) { return answer(r); });
    }
    Json metadata() const
    {
        // The size and hash follow the file, so the metadata is right until a test changes it. The
        // hash is sent in upper case although sha is lower case, which makes every download here
        // depend on a comparison that ignores case.
        return Json{{"schemaVersion", 1},
                    {"product", {{"bmsType", "ZW-16S"}}},
                    {"firmware",
                     {{"version", "3.6"}, {"fileName", "zw16s-3.6.bin"}, {"sizeBytes", file.size()},
                      {"sha256", sha.toUpper().toStdString()}}},
                    {"upgrade",
                     {{"dataType", "program"}, {"dataStartAddress", "0x00000100"}, {"flashStartAddress", "0x08004000"},
                      {"erasePageSize", 1024}, {"mcuFamily", 3}, {"transportPacketSize", 256},
                      {"bootloaderBaudRateUart", 115200}, {"bootloaderBaudRateCAN", 250000}}},
                    {"source", {{"builtAtUtc", "2026-11-02T08:30:00Z"}}}};
    }
    ScriptedAnswer answer(const RecordedRequest& r)
    {
        // The gateway's requests are told from those of the release service by path alone, since
        // both arrive at this one server.
        if (r.path().startsWith("/v1/devices/"))
            return ScriptedAnswer::json(
                200, Json{{"data", {{"ota", {{"available", true}, {"version", "3.6"}, {"ticket", "t-1"}, {"expiresAt", 4102444800000}}}}}});
        if (r.path() == "/v1/firmware/metadata") {
            ScriptedAnswer a = ScriptedAnswer::json(200, metadata());
            // JSON allows white space after the object, so the padding makes the body larger
            // without changing what it says.
            a.body += QByteArray(metadataPadding, ' ');
            a.headers = {{"x-firmware-sha256", metadataSha.value_or(sha)}};
            return a;
        }
        if (r.path() == "/v1/firmware") {
            if (unauthorized) {
                ScriptedAnswer a;
                a.status = 401;
                a.body = "ticket expired";
                a.contentType = "text/plain";
                return a;
            }
            ScriptedAnswer a;
            a.contentType = "application/octet-stream";
            a.headers = {{"x-firmware-sha256", responseSha.value_or(sha)}};
            const QByteArray served = servedFile.value_or(file);
            const QByteArray range = r.header("range");
            if (!range.isEmpty() && honourRange) {
                // Takes the start out of an open-ended range: for bytes=8000- (11 characters),
                // mid(6, 4) skips the first six and leaves off the dash, giving 8000. A range with
                // an end position would not parse here.
                const qint64 from = range.mid(6, range.size() - 7).toLongLong();
                a.status = 206;
                a.body = served.mid(from);
                // The end position is inclusive, hence size - 1: a file of 1000 bytes resumed at
                // 400 gives bytes 400-999/1000. totalInRange replaces only the number after the
                // slash.
                a.headers.emplace_back("Content-Range", "bytes " + QByteArray::number(from) + "-"
                                                            + QByteArray::number(served.size() - 1) + "/"
                                                            + QByteArray::number(totalInRange.value_or(served.size())));
            } else {
                a.body = served;
            }
            // A cut or a stall is used once and then cleared, so the next attempt gets its whole
            // answer without the test having to reset anything.
            if (cutAfter) {
                a.cutAfterBytes = *cutAfter;
                cutAfter.reset();
            }
            if (stallAfter) {
                a.stallAfterBytes = *stallAfter;
                stallAfter.reset();
            }
            return a;
        }
        return ScriptedAnswer::json(404, Json::object());
    }

    LoopbackHttpServer server;
    QByteArray file;
    QByteArray sha;
    std::optional<int> cutAfter;
    std::optional<int> stallAfter;
    // When false, a range request gets status 200 and the whole file.
    bool honourRange = true;
    bool unauthorized = false;
    std::optional<qint64> totalInRange;
    // The hash headers of the metadata answer and of the file answer can be falsified separately;
    // unset, each carries the true hash.
    std::optional<QByteArray> metadataSha;
    std::optional<QByteArray> responseSha;
    // Sent in place of file, while the metadata and the hash headers still describe file.
    std::optional<QByteArray> servedFile;
    int metadataPadding = 0; // white space after the metadata object
};

// Joins the service to the server and to a cache folder of its own for each test, so nothing
// downloaded in one test is found by another.
class FirmwareUpdateServiceTest : public ::testing::Test {
protected:
    FirmwareUpdateServiceTest()
    {
        GatewayConfig gateway;
        // The gateway client and the release service get the same address, so the recorded
        // requests of both end up in one list.
        gateway.baseUrl = release.server.baseUrl();
        service = std::make_unique<FirmwareUpdateService>(
            release.server.baseUrl(), std::make_unique<GatewayClient>(gateway),
            [this](DeviceRegistration r) -> QCoro::Task<void> {
                // Registration is only recorded here; no device platform is contacted.
                registered.push_back(r.identityKey());
                co_return;
            },
            [this] { return cache.path(); });
    }
    FirmwareUpdateOffer offer()
    {
        const auto found = syncAwait(service->checkForUpdate(registration()));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The default offer lets the test run on to its end after the failure.
        EXPECT_TRUE(found.has_value());
        return found.value_or(FirmwareUpdateOffer{});
    }
    PreparedFirmware prepare(const FirmwareUpdateOffer& o, bool overCan = false)
    {
        // Leaves only the reports of the latest call in stages.
        stages.clear();
        auto report = [this](FirmwarePreparationStage s, double f) { stages.emplace_back(s, f); };
        return syncAwait(service->downloadAndPrepare({}, o, report, overCan));
    }
    FirmwareUpdateException prepareFailure(const FirmwareUpdateOffer& o)
    {
        // Only the service's own exception is caught; another type leaves the helper and fails the
        // test by itself.
        try {
            prepare(o);
        } catch (const FirmwareUpdateException& e) {
            return e;
        }
        ADD_FAILURE() << "no FirmwareUpdateException";
        // An empty exception lets the caller's comparison of codes run, and fail too, after the
        // failure recorded above.
        return FirmwareUpdateException({}, {});
    }
    // The name is the hash of the release file, so a later attempt at the same release finds the
    // same partial or final file.
    QString finalPath() const { return cache.filePath("quorvane/ota/" + release.sha + ".bin"); }
    QString partPath() const { return finalPath() + ".part"; }
    std::size_t firmwareRequests() const { return release.server.requestsTo("/v1/firmware").size(); }

    // Declared before service and therefore destroyed after it: the callbacks given to the service
    // reach cache and registered through this.
    ReleaseServer release;
    QTemporaryDir cache;
    std::vector<QString> registered;
    std::unique_ptr<FirmwareUpdateService> service;
    std::vector<std::pair<FirmwarePreparationStage, double>> stages;
};

// Offer, metadata, a download cut in the middle and resumed, the checks, and the image
// installed on the simulated BMS.
TEST_F(FirmwareUpdateServiceTest, OfferDownloadCutResumeAndInstall)
{
    const FirmwareUpdateOffer o = offer();
    EXPECT_EQ(registered, std::vector<QString>{registration().identityKey()});
    EXPECT_EQ(o.targetFirmwareVersion, "3.6");
    EXPECT_EQ(o.ticket, "t-1");
    EXPECT_EQ(o.identityKey(), registration().identityKey());

    release.cutAfter = 8000;
    const auto cut = prepareFailure(o);
    EXPECT_TRUE(cut.retryable()) << cut.toString().toStdString();
    EXPECT_EQ(QFileInfo(partPath()).size(), 8000) << "what arrived stays for the next attempt";

    const PreparedFirmware prepared = prepare(o);
    const auto requests = release.server.requestsTo("/v1/firmware");
    // One request for the attempt that was cut and one for the second prepare, so the service does
    // not retry a cut download on its own.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=8000-");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer t-1");
    EXPECT_EQ(requests[1].header("x-firmware-version"), "3.6");
    EXPECT_EQ(release.server.requestsTo("/v1/firmware/metadata")[0].header("x-bms-serial"), "ZWB-1234");
    EXPECT_FALSE(QFileInfo::exists(partPath()));
    EXPECT_EQ(FirmwareUpdateService::fileSha256(prepared.filePath), release.sha);
    // Qt reports the user's rights as User bits beside separate Owner bits. The mask drops the
    // Owner bits and keeps User, Group and Other, so a single right for group or others makes the
    // comparison fail.
    EXPECT_EQ(QFileInfo(cache.filePath("quorvane/ota")).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser) << "owner only";

    const DownloadData& d = prepared.downloadData;
    const Bytes image = toBytes(release.file.mid(kDataOffset));
    EXPECT_EQ(d.data, image);
    EXPECT_EQ(d.startAddress, 0x08004000u);
    // The end address lies one past the last byte: an image of 16 bytes would end at 0x08004010.
    EXPECT_EQ(d.endAddress, 0x08004000u + image.size());
    EXPECT_EQ(d.crc32, CRC::crc32(image));
    // A version is major * 256 + minor. Hardware 1.2 of the registration gives 256 + 2 = 258; the
    // firmware number comes from the offered 3.6, not from the installed 3.5, and gives 774.
    EXPECT_EQ(d.hardwareVersion, 258);
    EXPECT_EQ(d.firmwareVersion, 3 * 256 + 6);
    // prepare leaves overCan false, so the UART rate of the metadata is taken and not the CAN rate
    // of 250000.
    EXPECT_EQ(d.bootBaudRate, "115200");
    EXPECT_EQ(d.mcuType, 3);
    EXPECT_EQ(prepared.fileName, "zw16s-3.6.bin");
    EXPECT_EQ(prepared.builtAtUtc, QDateTime(QDate(2026, 11, 2), QTime(8, 30), Qt::UTC));
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front().first, FirmwarePreparationStage::metadata);
    EXPECT_EQ(stages.back(), std::make_pair(FirmwarePreparationStage::verifying, 1.0));
    // Compares neighbours by the order of the enum. Equal stages are allowed, because one stage
    // may report its progress several times.
    for (std::size_t i = 1; i < stages.size(); ++i)
        EXPECT_LE(stages[i - 1].first, stages[i].first) << "stages come in order";

    // The prepared image flashes as it is.
    ScopedVirtualClock vc;
    // Virtual time begins only here, after the downloads, which need real time for their sockets.
    // The simulator, the link and the model are built under it so that advanceUntil can run their
    // waits.
    BmsSimulator sim;
    installStandardHandlers(sim);
    sim.state().bootLoader.restartSilenceMs = 100;
    SimLoopbackCommunication link(sim);
    link.setConsentGate([] { return true; });
    syncAwait(link.refreshDeviceList());
    DeviceInfo device;
    device.id = QStringLiteral("SIM");
    device.speed = QStringLiteral("9600");
    syncAwait(link.connect(device));
    NullBmsModelTelemetry telemetry;
    BmsModel model(&telemetry);
    model.init(&link);
    auto handle = model.setBmsDownloadFile(d, QStringLiteral("ctrl.firmwareDownload.cloud"));
    // The limit is ten minutes of virtual time, not of waiting: an installation that never ends
    // fails here.
    EXPECT_TRUE(vc.clock.advanceUntil([&] { return handle.outcome().isReady(); }, Millis(600000)));
    EXPECT_TRUE(handle.outcome().value().succeeded());
    // Compares what is in the simulated flash as well, so a reported success alone is not enough.
    EXPECT_EQ(sim.state().bootLoader.flash.read(d.startAddress, d.dataLength), image);
    model.deinit();

    service->deletePreparedFile(prepared);
    EXPECT_FALSE(QFileInfo::exists(prepared.filePath));
}

// Nothing more after a part of the file, for the stall limit of virtual time: what came
// stays for the next attempt, which goes on from there.
TEST_F(FirmwareUpdateServiceTest, ADownloadThatStopsReceivingDataFailsAndResumesLater)
{
    const FirmwareUpdateOffer o = offer();
    release.stallAfter = 6000;
    // Progress is reported as a fraction of the whole file, so the 6000 bytes are turned into the
    // same scale.
    const double sent = 6000.0 / double(release.file.size());
    {
        // The block ends virtual time before the second prepare, which then runs on real time.
        ScopedVirtualClock vc;
        double received = 0;
        auto report = [&received](FirmwarePreparationStage s, double f) {
            if (s == FirmwarePreparationStage::downloading)
                received = f;
        };
        test_detail::Outcome<PreparedFirmware> outcome;
        // The task is started but not awaited, because the test has to drive it in two steps: real
        // events until the bytes are in, then virtual time until the stall limit passes.
        auto preparing = test_detail::capture(service->downloadAndPrepare({}, o, report, false), &outcome);
        // The bytes that were sent have come in before virtual time runs on to the stall.
        ASSERT_TRUE(processEventsUntil([&] { return outcome.done || received >= sent; }, QDeadlineTimer(60000)));
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return outcome.done; }, Millis(600000)));
        try {
            test_detail::unwrap(outcome);
            ADD_FAILURE() << "no failure";
        } catch (const FirmwareUpdateException& e) {
            EXPECT_EQ(e.code(), "NETWORK_TIMEOUT");
            EXPECT_EQ(e.message(), "Firmware download stopped receiving data");
            EXPECT_TRUE(e.retryable());
        }
    }
    EXPECT_EQ(QFileInfo(partPath()).size(), 6000);
    // The stall was cleared when it was used, so this attempt completes, starting at byte 6000.
    prepare(o);
    EXPECT_EQ(release.server.requestsTo("/v1/firmware").back().header("range"), "bytes=6000-");
}

// What has arrived is in the partial file while the download still runs, not only once it
// ends: a download killed then resumes from there.
TEST_F(FirmwareUpdateServiceTest, WhatArrivedIsInThePartialFileWhileTheDownloadRuns)
{
    const FirmwareUpdateOffer o = offer();
    const int half = int(release.file.size() / 2);
    release.stallAfter = half;
    {
        ScopedVirtualClock vc;
        test_detail::Outcome<PreparedFirmware> outcome;
        auto preparing = test_detail::capture(service->downloadAndPrepare({}, o, {}, false), &outcome);
        // Also stops when the download has ended, so an early failure shows at the next check and
        // not after 60 seconds of waiting.
        ASSERT_TRUE(processEventsUntil([&] { return outcome.done || QFileInfo(partPath()).size() >= half; },
                                       QDeadlineTimer(60000)));
        EXPECT_FALSE(outcome.done) << "the download is still in flight";
        EXPECT_EQ(QFileInfo(partPath()).size(), half);
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return outcome.done; }, Millis(600000)));
        EXPECT_THROW(test_detail::unwrap(outcome), FirmwareUpdateException);
    }
    const PreparedFirmware prepared = prepare(o);
    EXPECT_EQ(release.server.requestsTo("/v1/firmware").back().header("range"), "bytes=" + QByteArray::number(half) + "-");
    // The hash of the joined file would differ if a byte were missing or doubled where the two
    // halves meet.
    EXPECT_EQ(FirmwareUpdateService::fileSha256(prepared.filePath), release.sha);
}

// Each case breaks one thing and expects its own error code and no final file. The codes keep the
// checks apart, so a fault caught by a different check than intended fails the case.
TEST_F(FirmwareUpdateServiceTest, ServersThatMisbehaveGetNoInstallation)
{
    struct Case {
        const char* name;
        std::function<void(ReleaseServer&, const QString& partPath)> arrange;
        const char* code;
        // When false, nothing is checked about the partial file.
        bool partialKept = false;
    };
    // The changed byte at 300 lies 44 bytes into the image and leaves the length as it was, so
    // only the hash of the content can show it. The larger body is five bytes too long and is
    // reported by size, not by hash.
    const Case cases[] = {
        {"resume with another total", [](ReleaseServer& r, const QString& part) {
             // A correct start of 5000 bytes makes the service ask for a range; without it there
             // would be no Content-Range to check. The total of 999999 then contradicts the
             // metadata.
             QFile f(part); f.open(QIODevice::WriteOnly); f.write(r.file.left(5000)); r.totalInRange = 999999; },
         "INVALID_CONTENT_RANGE", true},
        {"response checksum", [](ReleaseServer& r, const QString&) { r.responseSha = QByteArray(64, 'a'); },
         "RESPONSE_CHECKSUM_MISMATCH"},
        {"metadata checksum", [](ReleaseServer& r, const QString&) { r.metadataSha = QByteArray(64, 'b'); },
         "METADATA_CHECKSUM_MISMATCH"},
        {"other bytes", [](ReleaseServer& r, const QString&) { QByteArray f = r.file; f[300] = ~f[300]; r.servedFile = f; },
         "SHA256_MISMATCH"},
        {"larger body", [](ReleaseServer& r, const QString&) { r.servedFile = r.file + "extra"; }, "SIZE_MISMATCH"},
        {"ticket refused", [](ReleaseServer& r, const QString&) { r.unauthorized = true; }, "OTA_UNAUTHORIZED"},
        {"metadata above 1 MiB", [](ReleaseServer& r, const QString&) { r.metadataPadding = 1024 * 1024; },
         "INVALID_METADATA"},
    };
    const FirmwareUpdateOffer o = offer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server and one cache, so both are put back each time. A setting left
        // over from the case before could fail the next one with the wrong code.
        QDir(cache.filePath("quorvane")).removeRecursively();
        // The first case writes its partial file directly, which needs the folder to exist.
        QDir().mkpath(cache.filePath("quorvane/ota"));
        ReleaseServer& r = release;
        r.totalInRange.reset();
        r.responseSha.reset();
        r.metadataSha.reset();
        r.servedFile.reset();
        r.unauthorized = false;
        r.metadataPadding = 0;
        c.arrange(r, partPath());
        // 5000 in the first case; a missing file has size 0.
        const qint64 partBefore = QFileInfo(partPath()).size();
        EXPECT_EQ(prepareFailure(o).code(), c.code);
        EXPECT_FALSE(QFileInfo::exists(finalPath()));
        if (c.partialKept)
            EXPECT_EQ(QFileInfo(partPath()).size(), partBefore);
    }
}

TEST_F(FirmwareUpdateServiceTest, ResumeRulesForThePartialFile)
{
    const FirmwareUpdateOffer o = offer();
    QDir().mkpath(cache.filePath("quorvane/ota"));
    auto writePart = [this](const QByteArray& bytes) {
        QFile f(partPath());
        // ASSERT leaves only this lambda, not the test, but the failure is still recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };

    // Complete and right: becomes the final file without asking for the file.
    writePart(release.file);
    prepare(o);
    // The count leaves out the metadata request, which has a path of its own.
    EXPECT_EQ(firmwareRequests(), 0u);

    // A server that ignores the range starts over and rewrites the partial file.
    QFile::remove(finalPath());
    // These bytes are not from the release, so keeping them or appending to them would spoil the
    // hash.
    writePart(QByteArray(3000, 'x'));
    release.honourRange = false;
    EXPECT_EQ(FirmwareUpdateService::fileSha256(prepare(o).filePath), release.sha);
    EXPECT_EQ(release.server.requestsTo("/v1/firmware").back().header("range"), "bytes=3000-");

    // A final file already there with the right hash is used as it is.
    const std::size_t before = firmwareRequests();
    // honourRange is still false, which does not matter as no request for the file is expected.
    prepare(o);
    EXPECT_EQ(firmwareRequests(), before);
}

TEST_F(FirmwareUpdateServiceTest, CacheFolderMustBeTheUsersOwnAndNoLink)
{
    QTemporaryDir elsewhere;
    QDir().mkpath(cache.filePath("quorvane"));
    // The target is a folder the same user has just made, so ownership gives no reason to refuse
    // it and the link itself must be what is noticed.
    ASSERT_TRUE(QFile::link(elsewhere.path(), cache.filePath("quorvane/ota")));
    EXPECT_EQ(prepareFailure(offer()).code(), "CACHE_UNSAFE");
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing written through the link";
}

TEST_F(FirmwareUpdateServiceTest, CancelledBeforeAnythingIsAsked)
{
    const FirmwareUpdateOffer o = offer();
    // Drops the requests made for the offer, so the empty list at the end speaks for the
    // preparation alone.
    release.server.clearRequests();
    try {
        // The first argument is the cancel check; it answers true from its first call.
        syncAwait(service->downloadAndPrepare([] { return true; }, o, {}, false));
        ADD_FAILURE() << "not cancelled";
    } catch (const FirmwareUpdateException& e) {
        EXPECT_EQ(e.code(), "CANCELLED");
    }
    EXPECT_TRUE(release.server.requests().empty());
}

TEST(FirmwareReleaseMetadata, FieldsAreValidatedInOrder)
{
    // The offer names the model and version that metadata() carries, so unchanged metadata is
    // accepted and each case fails through its own change.
    FirmwareUpdateOffer o;
    o.model = "ZW-16S";
    o.targetFirmwareVersion = "3.6";
    ReleaseServer release;
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* message; // empty: accepted
    };
    // Shared by the cases for file name, model, size and schema; invalid objects, addresses and
    // numbers have their own messages.
    const char* incomplete = "Firmware release metadata is incomplete or does not match the BMS";
    const Case cases[] = {
        {"upper-case sha", [](Json&) {}, ""},
        {"no source", [](Json& m) { m.erase("source"); }, ""},
        {"source not an object", [](Json& m) { m["source"] = 1; }, "Firmware release metadata contains an invalid object"},
        {"file name with a leading dot", [](Json& m) { m["firmware"]["fileName"] = ".zw.bin"; }, incomplete},
        {"upper-case extension", [](Json& m) { m["firmware"]["fileName"] = "zw.BIN"; }, incomplete},
        {"other model", [](Json& m) { m["product"]["bmsType"] = "ZW-8S"; }, incomplete},
        {"size 0", [](Json& m) { m["firmware"]["sizeBytes"] = 0; }, incomplete},
        {"schema 2", [](Json& m) { m["schemaVersion"] = 2; }, incomplete},
        {"seven digits", [](Json& m) { m["upgrade"]["flashStartAddress"] = "0x0800400"; },
         "Firmware release metadata contains an invalid address"},
        {"no prefix", [](Json& m) { m["upgrade"]["dataStartAddress"] = "00000100"; },
         "Firmware release metadata contains an invalid address"},
        {"page size 0", [](Json& m) { m["upgrade"]["erasePageSize"] = 0; },
         "Firmware release metadata contains an invalid number"},
        {"rate as text", [](Json& m) { m["upgrade"]["bootloaderBaudRateCAN"] = "250000"; },
         "Firmware release metadata contains an invalid number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so the changes do not add up.
        Json m = release.metadata();
        c.change(m);
        if (*c.message == 0) {
            // The hash went in as upper case and must come out as lower case.
            EXPECT_EQ(FirmwareUpdateService::parseMetadata(m, o).sha256, release.sha);
            continue;
        }
        try {
            FirmwareUpdateService::parseMetadata(m, o);
            ADD_FAILURE() << "accepted";
        } catch (const FirmwareUpdateException& e) {
            EXPECT_EQ(e.code(), "INVALID_METADATA");
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(FirmwareReleaseMetadata, VersionsAndSpeeds)
{
    // 2 * 256 + 0 = 512 and 0 * 256 + 255 = 255. The minor part has to fit the low byte: 1.256
    // would otherwise give 512 as well, the same as 2.0.
    EXPECT_EQ(FirmwareUpdateService::encodeProtocolVersion("2.0", "v"), 512);
    EXPECT_EQ(FirmwareUpdateService::encodeProtocolVersion("0.255", "v"), 255);
    // Besides the range, these cover a sign, a missing part, a third part and letters.
    for (const char* bad : {"1.256", "1.-1", "1", "1.2.3", "1.+2", "a.b"})
        EXPECT_THROW(FirmwareUpdateService::encodeProtocolVersion(bad, "firmware version"), FirmwareUpdateException) << bad;
    // CAN rates are written in thousands with a k, even at 1000k; UART rates stay plain digits.
    EXPECT_EQ(FirmwareUpdateService::canBaudString(250000), "250k");
    EXPECT_EQ(FirmwareUpdateService::canBaudString(1000000), "1000k");
    EXPECT_EQ(FirmwareUpdateService::uartBaudString(115200), "115200");
    // Each bus has its own set of rates: 115200 is accepted for UART above and refused for CAN
    // below.
    EXPECT_THROW(FirmwareUpdateService::uartBaudString(14400), FirmwareUpdateException);
    EXPECT_THROW(FirmwareUpdateService::canBaudString(115200), FirmwareUpdateException);
}

} // namespace
