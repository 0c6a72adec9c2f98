/*
 * Asks the gateway whether a device has an update and turns the resulting offer into an image
 * ready for flashing. checkForUpdate yields the offer, and downloadAndPrepare takes it through
 * metadata, cache lookup or download, verification and cutting. The SHA-256 from the metadata ties
 * these steps together: it is compared with the header of both responses, names the cached file
 * and is checked against the bytes on disk. An unfinished download stays in a .part file beside
 * the final one, so a later call for the same release can resume it. The network steps are
 * coroutines that wait through nextEvent with a time limit.
 */
#include "firmware_update/firmware_update_service.h"
#include "firmware_update/firmware_update_exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <unistd.h>

#include "core/async_one_shot.h"
#include "core/background_work.h"
#include "core/clock.h"
#include "core/deployment_settings.h"
#include "core/read_exactly.h"
#include "core/reply_size_cap.h"
#include "core/secure_endpoint.h"
#include "network/http_road.h"
#include "thingsboard/device_registration.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/things_board_service.h"
#include "tools/crc.h"

namespace {

using FUE = FirmwareUpdateException;

// Throws with a stable code for the caller to act on. Failures count as final unless the call site
// passes retryable as true.
[[noreturn]] void fail(const char* code, const char* message, bool retryable = false)
{
    throw FUE(QString::fromLatin1(code), QString::fromLatin1(message), retryable);
}

// Keeps the gateway's code, message and status, and derives retryability from the status, so
// callers of checkForUpdate handle one exception type for gateway failures too.
FUE fromGateway(const GatewayException& e)
{
    return FUE(e.code(), e.message(), GatewayException::isRetryableStatus(e.status()), e.status());
}

// Returns for 200 to 299 and throws otherwise, using the body as the message. A 503 with an empty
// body becomes OTA_HTTP_503 with the generic text and is retryable; a 404 becomes OTA_HTTP_404 and
// is not.
void ensureSuccess(int status, const QByteArray& body)
{
    if (status >= 200 && status <= 299)
        return;
    QString message = QString::fromUtf8(body).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("Firmware service request failed");
    // 401 counts as retryable along with throttling and server errors, and gets its own code below
    // so that a caller can tell it from the others.
    const bool retryable = status == 401 || status == 429 || status >= 500;
    const QString code = status == 401 ? QStringLiteral("OTA_UNAUTHORIZED") : QStringLiteral("OTA_HTTP_%1").arg(status);
    throw FUE(code, message, retryable, status);
}

// An empty test means the work cannot be cancelled; calling an empty std::function would throw
// std::bad_function_call instead.
void throwIfCancelled(const FirmwareUpdateService::CancelTest& cancelled)
{
    if (cancelled && cancelled())
        fail("CANCELLED", "Firmware update was cancelled");
}

// The listener is optional, and the fraction is held within 0 to 1 whatever the caller computed.
void report(const FirmwareUpdateService::ProgressReport& progress, FirmwarePreparationStage stage, double fraction)
{
    if (progress)
        progress(stage, std::clamp(fraction, 0.0, 1.0));
}

// The metadata is a small JSON object; an error answer's body is a one-line message.
constexpr qint64 kMaxMetadataBytes = 1024 * 1024;
constexpr qint64 kMaxMessageBytes = 64 * 1024;

enum class ReplyEvent { progressed, finished, timedOut };
// Chooses which signal besides finished ends a wait: head listens for metaDataChanged, data for
// readyRead, and end for nothing more.
enum class WaitFor { head, data, end };

// Waits for the reply's head, more body bytes or its end, at most limit on the clock.
QCoro::Task<ReplyEvent> nextEvent(QNetworkReply* reply, Millis limit, WaitFor what)
{
    // A reply that has already finished does not emit the signal again, so without this test the
    // wait below would run to its limit.
    if (reply->isFinished())
        co_return ReplyEvent::finished;
    // readyRead announces newly arrived bytes. Those already buffered must be noticed here, or a
    // reader could wait for a signal that has already passed.
    if (what == WaitFor::data && reply->bytesAvailable() > 0)
        co_return ReplyEvent::progressed;
    AsyncOneShot<ReplyEvent> shot;
    // The connections are bound to this local object, so they end with the coroutine and a later
    // signal from the reply cannot reach a wait that is over.
    QObject context;
    QObject::connect(reply, &QNetworkReply::finished, &context, [shot]() mutable { shot.resolve(ReplyEvent::finished); });
    if (what == WaitFor::head)
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &context,
                         [shot]() mutable { shot.resolve(ReplyEvent::progressed); });
    else if (what == WaitFor::data)
        QObject::connect(reply, &QIODevice::readyRead, &context, [shot]() mutable { shot.resolve(ReplyEvent::progressed); });
    BackgroundWork::Scope inFlight;
    const std::optional<ReplyEvent> event = co_await shot.wait(limit);
    inFlight.release();
    // An empty result means that the limit passed before any of the connected signals arrived.
    if (!event)
        co_return ReplyEvent::timedOut;
    co_return *event;
}

using ReplyOwner = std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)>;
// Ties the reply to a scope, so a return or an exception anywhere in a download also stops the
// transfer. deleteLater leaves the deletion to the event loop, because destroying a reply while it
// is emitting a signal is not allowed.
ReplyOwner own(QNetworkReply* reply)
{
    return ReplyOwner(reply, [](QNetworkReply* r) {
        r->abort();
        r->deleteLater();
    });
}

// Trims and lower-cases the header so that it compares with the metadata's lower-cased hash. A
// missing header gives an empty string, which cannot equal a 64-digit hash.
QString headerSha(const QNetworkReply* reply)
{
    return QString::fromLatin1(reply->rawHeader("x-firmware-sha256")).trimmed().toLower();
}

bool isIntegerAbove0(const Json& v)
{
    return v.is_number_integer() && v.get<qint64>() > 0;
}

// A value that is not a string reads as empty text, so a caller that must tell the two apart also
// tests is_string.
QString textOf(const Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

// A path that must not be a symbolic link (planted to redirect the write elsewhere).
void refuseSymlink(const QString& path)
{
    if (QFileInfo(path).isSymLink())
        fail("CACHE_UNSAFE", "Firmware cache contains a symbolic link");
}

} // namespace

FirmwareUpdateService::FirmwareUpdateService(QString releaseBaseUrl, std::unique_ptr<GatewayClient> gateway,
                                             RegistrationHook registration, FolderProvider cacheRoot)
    : _baseUrl(std::move(releaseBaseUrl)), _gateway(std::move(gateway)), _registration(std::move(registration)),
      _cacheRoot(std::move(cacheRoot))
{
    // Request paths begin with a slash, so trailing ones are removed here to keep the joined
    // address from having two in a row.
    while (_baseUrl.endsWith(QLatin1Char('/')))
        _baseUrl.chop(1);
    if (!_cacheRoot)
        _cacheRoot = [] { return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation); };
}

// Defined here, where GatewayClient is a complete type: the header merely forward-declares it, and
// unique_ptr needs the full type to delete it.
FirmwareUpdateService::~FirmwareUpdateService() = default;

std::unique_ptr<FirmwareUpdateService> FirmwareUpdateService::fromSettings()
{
    const DeploymentSettings& settings = DeploymentSettings::instance();
    // The registration is taken by value, so it lives in the coroutine's frame while the call is
    // suspended. The lambda captures nothing, so the coroutine does not depend on the lambda
    // object either.
    RegistrationHook hook = [](DeviceRegistration registration) -> QCoro::Task<void> {
        co_await ThingsBoardService::instance().ensureDeviceRegistration(std::move(registration));
    };
    return std::make_unique<FirmwareUpdateService>(settings.text(DeploymentSettings::kFirmwareReleaseUrl),
                                                   std::make_unique<GatewayClient>(GatewayConfig::fromSettings(settings)),
                                                   std::move(hook));
}

// Returns nullopt when the gateway has nothing to offer. Gateway failures, including one thrown by
// the registration hook, are translated; other exceptions pass through unchanged.
QCoro::Task<std::optional<FirmwareUpdateOffer>> FirmwareUpdateService::checkForUpdate(DeviceRegistration registration)
{
    try {
        // Registration is awaited before the query, so a failing hook ends the check without
        // asking the gateway for an update. An empty hook skips the step.
        if (_registration)
            co_await _registration(registration);
        const GatewayOtaStatus status =
            co_await _gateway->checkFirmwareUpdate(registration.serialNumber(), registration.firmwareVersion());
        if (!status.available)
            co_return std::nullopt;
        FirmwareUpdateOffer offer;
        // The identity comes from the registration that was asked about, while the target version
        // and ticket come from the gateway's answer.
        offer.serialNumber = registration.serialNumber();
        offer.model = registration.model();
        offer.hardwareVersion = registration.hardwareVersion();
        offer.currentFirmwareVersion = registration.firmwareVersion();
        offer.targetFirmwareVersion = status.version.value_or(QString());
        offer.ticket = status.ticket.value_or(QString());
        co_return offer;
    } catch (const GatewayException& e) {
        throw fromGateway(e);
    }
}

// Builds the request shared by the metadata and file downloads, so both carry the same ticket,
// serial, model and target version.
QNetworkRequest FirmwareUpdateService::otaRequest(const QString& path, const FirmwareUpdateOffer& offer) const
{
    const QUrl url(_baseUrl + path);
    // Tested before the ticket is attached, so that the credential is not put into a request for
    // an address that SecureEndpoint refuses. This is a std::runtime_error, not a
    // FirmwareUpdateException.
    if (!SecureEndpoint::isAllowed(url))
        throw std::runtime_error("the firmware release address is not an https address");
    QNetworkRequest request = SecureEndpoint::request(url);
    request.setRawHeader("Accept", "application/octet-stream, application/json");
    request.setRawHeader("Accept-Encoding", "identity"); // byte ranges of the file itself
    request.setRawHeader("Authorization", "Bearer " + offer.ticket.toUtf8());
    request.setRawHeader("X-BMS-Serial", offer.serialNumber.toUtf8());
    request.setRawHeader("X-Firmware-Model", offer.model.toUtf8());
    request.setRawHeader("X-Firmware-Version", offer.targetFirmwareVersion.toUtf8());
    return request;
}

// Fetches and checks the release description within one overall time limit. The offer is taken by
// value because the coroutine still needs it after suspending.
QCoro::Task<FirmwareReleaseMetadata> FirmwareUpdateService::downloadMetadata(FirmwareUpdateOffer offer)
{
    const QNetworkRequest request = otaRequest(QStringLiteral("/v1/firmware/metadata"), offer);
    if (!_http)
        fail("NETWORK_ERROR", "The program is quitting", true);
    ReplyOwner reply = own(HttpRoad::send(*_http.get(), request, "GET"));
    const ReplySizeCap cap(reply.get(), kMaxMetadataBytes);
    // The deadline is fixed once and each pass waits for what is left of it, so repeated wake-ups
    // cannot stretch the request beyond 20 seconds.
    const qint64 deadline = Clock::instance().steadyMs() + kRequestTimeoutMs;
    for (;;) {
        const qint64 left = deadline - Clock::instance().steadyMs();
        if (left <= 0)
            fail("NETWORK_TIMEOUT", "Firmware metadata request timed out", true);
        const ReplyEvent event = co_await nextEvent(reply.get(), Millis(left), WaitFor::end);
        if (event == ReplyEvent::finished)
            break;
        if (event == ReplyEvent::timedOut)
            fail("NETWORK_TIMEOUT", "Firmware metadata request timed out", true);
    }
    // Tested before the status and the body are used, so a response over the 1 MiB cap is not
    // parsed.
    if (cap.exceeded())
        fail("INVALID_METADATA", "Firmware metadata response is not valid JSON");
    // Without a status no HTTP answer arrived, so the transport's own reason is reported instead
    // of an HTTP code.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw std::runtime_error("firmware metadata request failed: " + HttpRoad::failureReason(*reply).toStdString());
    const QByteArray body = reply->readAll();
    ensureSuccess(status.toInt(), body);
    const QString checksum = headerSha(reply.get());
    const Json parsed = parseJsonOrDiscard(std::string_view(body.constData(), std::size_t(body.size())));
    if (parsed.is_discarded() || !parsed.is_object())
        fail("INVALID_METADATA", "Firmware metadata response is not valid JSON");
    FirmwareReleaseMetadata metadata = parseMetadata(parsed, offer);
    // The hash in the JSON and the one in the response header must name the same file. A missing
    // header fails here as well.
    if (metadata.sha256 != checksum)
        fail("METADATA_CHECKSUM_MISMATCH", "Firmware metadata and response checksum do not match");
    co_return metadata;
}

// Checks the JSON against the offer and converts it, throwing INVALID_METADATA on the first group
// of checks that fails. Nothing is returned half filled.
FirmwareReleaseMetadata FirmwareUpdateService::parseMetadata(const Json& m, const FirmwareUpdateOffer& offer)
{
    // A missing key yields a reference to a static null value, so the references taken below stay
    // valid and simply fail their is_object test.
    auto member = [&m](const char* key) -> const Json& {
        static const Json null;
        auto it = m.find(key);
        return it == m.end() ? null : *it;
    };
    const Json& product = member("product");
    const Json& firmware = member("firmware");
    const Json& upgrade = member("upgrade");
    const Json& source = member("source");
    // The source object is optional, but a key that is present must hold an object: leaving it out
    // passes, while "source": null is refused.
    if (!product.is_object() || !firmware.is_object() || !upgrade.is_object() || !(source.is_object() || !m.contains("source")))
        fail("INVALID_METADATA", "Firmware release metadata contains an invalid object");
    auto in = [](const Json& object, const char* key) -> Json { return object.contains(key) ? object[key] : Json(); };

    // The name must start with a letter or digit and has no room for a path separator, so
    // "app-1.2.bin" passes while "../app.bin" and ".bin" do not.
    static const QRegularExpression fileNamePattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*\\.bin$"));
    static const QRegularExpression shaPattern(QStringLiteral("^[a-f0-9]{64}$"));
    static const QRegularExpression addressPattern(QStringLiteral("^0x[0-9a-fA-F]{8}$"));
    const Json schema = in(m, "schemaVersion");
    const QString fileName = textOf(in(firmware, "fileName"));
    const Json size = in(firmware, "sizeBytes");
    const QString sha = textOf(in(firmware, "sha256")).toLower();
    // The order matters: each type test comes before the use of its value, and && stops at the
    // first failure, so get is not called on a non-integer schema version. Model and version must
    // equal the offer's, which ties the release to this device.
    const bool complete = schema.is_number_integer() && schema.get<qint64>() == 1
        && in(product, "bmsType").is_string() && textOf(in(product, "bmsType")) == offer.model
        && in(firmware, "version").is_string() && textOf(in(firmware, "version")) == offer.targetFirmwareVersion
        && in(firmware, "fileName").is_string() && fileNamePattern.match(fileName).hasMatch() && isIntegerAbove0(size)
        && in(firmware, "sha256").is_string() && shaPattern.match(sha).hasMatch()
        && textOf(in(upgrade, "dataType")) == QLatin1String("program");
    if (!complete)
        fail("INVALID_METADATA", "Firmware release metadata is incomplete or does not match the BMS");

    // Requires exactly eight hexadecimal digits, which fit 32 bits, so the conversion cannot
    // overflow. "0x08004000" becomes 134234112, while "0x4000" is refused.
    auto address = [&](const char* key) -> std::uint32_t {
        const Json v = in(upgrade, key);
        const QString text = textOf(v);
        if (!v.is_string() || !addressPattern.match(text).hasMatch())
            fail("INVALID_METADATA", "Firmware release metadata contains an invalid address");
        return text.mid(2).toUInt(nullptr, 16);
    };
    FirmwareReleaseMetadata r;
    r.upgrade.dataStartAddress = address("dataStartAddress");
    r.upgrade.flashStartAddress = address("flashStartAddress");
    auto number = [&](const char* key) -> qint64 {
        const Json v = in(upgrade, key);
        if (!isIntegerAbove0(v))
            fail("INVALID_METADATA", "Firmware release metadata contains an invalid number");
        return v.get<qint64>();
    };
    r.upgrade.erasePageSize = number("erasePageSize");
    r.upgrade.mcuFamily = number("mcuFamily");
    r.upgrade.transportPacketSize = number("transportPacketSize");
    r.upgrade.bootloaderBaudRateUart = number("bootloaderBaudRateUart");
    r.upgrade.bootloaderBaudRateCan = number("bootloaderBaudRateCAN");

    r.bmsType = offer.model;
    r.firmwareVersion = offer.targetFirmwareVersion;
    r.fileName = fileName;
    r.sizeBytes = size.get<qint64>();
    r.sha256 = sha;
    // The build time is informational: a missing or unreadable one leaves the field empty and does
    // not reject the release.
    if (source.is_object() && in(source, "builtAtUtc").is_string()) {
        const QDateTime built = QDateTime::fromString(textOf(in(source, "builtAtUtc")), Qt::ISODateWithMs);
        if (built.isValid())
            r.builtAtUtc = built.toUTC();
    }
    return r;
}

// Walks down from the root one folder at a time, so that each level is checked before the next is
// built on it. mkdir creates a single level, so the root itself must already exist.
QString FirmwareUpdateService::releaseDirectory() const
{
    const QString root = _cacheRoot();
    if (root.isEmpty())
        fail("CACHE_UNSAFE", "Firmware cache folder is not available");
    QString path = root;
    for (const char* part : {"quorvane", "ota"}) {
        path = QDir(path).filePath(QString::fromLatin1(part));
        const QFileInfo info(path);
        if (info.isSymLink())
            fail("CACHE_UNSAFE", "Firmware cache contains a symbolic link");
        if (!info.exists() && !QDir().mkdir(path))
            fail("CACHE_UNSAFE", "Firmware cache folder cannot be created");
        // A fresh QFileInfo is needed because the one above may hold the state cached before
        // mkdir. It also applies the ownership test to folders that existed earlier.
        const QFileInfo made(path);
        if (!made.isDir() || made.isSymLink() || made.ownerId() != ::getuid())
            fail("CACHE_UNSAFE", "Firmware cache folder is not the user's own");
        // Applied on each call, so a folder that existed with wider permissions is narrowed to its
        // owner too.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return path;
}

// Returns an empty string when the file cannot be opened or read. Callers compare the result with
// a 64-digit hash, so a failure counts as a mismatch.
QString FirmwareUpdateService::fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Packs "major.minor" into two bytes: "2.7" gives 2 * 256 + 7 = 519, and the largest, "255.255",
// gives 65535. "2" and "2.7.1" are refused for their number of parts; the label tells the user
// which version was wrong.
int FirmwareUpdateService::encodeProtocolVersion(const QString& text, const QString& label)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 2)
        throw FUE(QStringLiteral("INVALID_PROTOCOL_VERSION"), label + QStringLiteral(" must contain exactly two numeric components"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    int code = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        // The pattern is needed besides toInt, which accepts a sign: "+5" would otherwise pass as
        // 5. An empty part, as in "2.", fails too, and ok catches digits too large for an int.
        if (!digits.match(part).hasMatch() || !ok || value > 255)
            throw FUE(QStringLiteral("INVALID_PROTOCOL_VERSION"), label + QStringLiteral(" is outside the BMS protocol range"));
        code = code * 256 + value;
    }
    return code;
}

// Accepts a fixed list of rates and writes them in thousands: 250000 gives "250k" and 1000000
// gives "1000k". The listed rates are multiples of 1000, so the division loses nothing.
QString FirmwareUpdateService::canBaudString(qint64 rate)
{
    static const qint64 allowed[] = {100000, 125000, 200000, 250000, 400000, 500000, 1000000};
    if (std::find(std::begin(allowed), std::end(allowed), rate) == std::end(allowed))
        fail("UNSUPPORTED_BAUD_RATE", "Firmware requires an unsupported CAN bootloader baud rate");
    return QString::number(rate / 1000) + QLatin1Char('k');
}

// Unlike the CAN form, the rate is written in full, so 115200 gives "115200".
QString FirmwareUpdateService::uartBaudString(qint64 rate)
{
    static const qint64 allowed[] = {9600, 19200, 38400, 57600, 115200};
    if (std::find(std::begin(allowed), std::end(allowed), rate) == std::end(allowed))
        fail("UNSUPPORTED_BAUD_RATE", "Firmware requires an unsupported UART bootloader baud rate");
    return QString::number(rate);
}

// Runs the whole preparation and returns a result only after the bytes on disk have been verified.
// Cancellation is polled between stages and, during a download, with each piece received; overCan
// selects which bootloader rate is validated and used.
QCoro::Task<PreparedFirmware> FirmwareUpdateService::downloadAndPrepare(CancelTest cancelled, FirmwareUpdateOffer offer,
                                                                        ProgressReport progress, bool overCan)
{
    throwIfCancelled(cancelled);
    report(progress, FirmwarePreparationStage::metadata, 0);
    const FirmwareReleaseMetadata metadata = co_await downloadMetadata(offer);
    throwIfCancelled(cancelled);

    // Naming the file by its hash keeps different releases apart and lets a later call find the
    // same one. The hash has been checked as hexadecimal digits, so it cannot alter the path.
    const QString finalPath = QDir(releaseDirectory()).filePath(metadata.sha256 + QStringLiteral(".bin"));
    refuseSymlink(finalPath);
    const QFileInfo existing(finalPath);
    // The cheap size test comes first, so a file of the wrong length is rejected without being
    // hashed. A match skips the download and reports it as complete.
    if (existing.exists() && existing.size() == metadata.sizeBytes && fileSha256(finalPath) == metadata.sha256) {
        report(progress, FirmwarePreparationStage::downloading, 1);
    } else {
        if (existing.exists())
            QFile::remove(finalPath);
        co_await downloadFirmware(cancelled, offer, metadata, finalPath, progress);
    }

    throwIfCancelled(cancelled);
    report(progress, FirmwarePreparationStage::verifying, 0);
    // Repeated because time has passed since the first test, possibly a whole download, and the
    // path may have changed meanwhile.
    refuseSymlink(finalPath);
    if (QFileInfo(finalPath).size() != metadata.sizeBytes)
        fail("SIZE_MISMATCH", "Downloaded firmware size does not match release metadata");
    // Hashed again here, right before the image is built: the file on disk is what flashes.
    QFile file(finalPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the downloaded firmware cannot be read: " + file.errorString().toStdString());
    // One buffer: read, hashed, then cut to the image where it lies.
    Bytes image(std::size_t(metadata.sizeBytes));
    if (!readExactly(file, image.data(), qint64(image.size())))
        throw std::runtime_error("the downloaded firmware cannot be read: " + file.errorString().toStdString());
    file.close();
    const QByteArrayView content(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
    // A file that fails is removed, so the next attempt downloads it afresh.
    if (QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) != metadata.sha256) {
        QFile::remove(finalPath);
        fail("SHA256_MISMATCH", "Downloaded firmware SHA-256 verification failed");
    }
    // The offset must leave at least one byte. It also guards the erase below, whose end would
    // otherwise lie beyond the buffer.
    if (qint64(metadata.upgrade.dataStartAddress) >= qint64(image.size()))
        fail("INVALID_DATA_OFFSET", "Firmware data offset is outside the downloaded file");
    // Drops what precedes the program data: with a 4608-byte file and an offset of 0x200, 512
    // bytes go and 4096 remain. From here on image.size() is the length to flash, not the file
    // size.
    image.erase(image.begin(), image.begin() + std::ptrdiff_t(metadata.upgrade.dataStartAddress));
    // Added in 64 bits so that the sum cannot wrap before it is compared. The end address computed
    // below therefore fits its 32-bit field.
    if (std::uint64_t(metadata.upgrade.flashStartAddress) + image.size() > 0xFFFFFFFFull)
        fail("INVALID_FLASH_RANGE", "Firmware flash range exceeds the BMS protocol limit");

    PreparedFirmware prepared;
    DownloadData& d = prepared.downloadData;
    d.hardwareVersion = encodeProtocolVersion(offer.hardwareVersion, QStringLiteral("hardware version"));
    d.firmwareVersion = encodeProtocolVersion(metadata.firmwareVersion, QStringLiteral("firmware version"));
    d.bootBaudRate = overCan ? canBaudString(metadata.upgrade.bootloaderBaudRateCan)
                             : uartBaudString(metadata.upgrade.bootloaderBaudRateUart);
    d.startAddress = metadata.upgrade.flashStartAddress;
    // The end is one past the last byte: a start of 0x08004000 with 4096 bytes gives 0x08005000.
    d.endAddress = metadata.upgrade.flashStartAddress + std::uint32_t(image.size());
    d.dataLength = std::uint32_t(image.size());
    // Covers the cut image, not the whole file, and must run before the move below empties the
    // buffer.
    d.crc32 = CRC::crc32(image);
    // Limits the 64-bit metadata value to the int range; a plain cast could turn a huge value into
    // a negative one.
    d.pageSize = static_cast<int>(std::min<qint64>(metadata.upgrade.erasePageSize, INT32_MAX));
    d.packSize = static_cast<int>(std::min<qint64>(metadata.upgrade.transportPacketSize, INT32_MAX));
    d.data = std::move(image);
    d.mcuType = static_cast<int>(metadata.upgrade.mcuFamily & 0xFF);
    prepared.filePath = finalPath;
    prepared.fileName = metadata.fileName;
    prepared.bmsType = metadata.bmsType;
    prepared.version = metadata.firmwareVersion;
    prepared.builtAtUtc = metadata.builtAtUtc;
    report(progress, FirmwarePreparationStage::verifying, 1);
    co_return prepared;
}

// Downloads into the .part file and renames it once the size is right, so the final name does not
// appear for an unfinished transfer. The content is not hashed on the normal path;
// downloadAndPrepare does that afterwards.
QCoro::Task<void> FirmwareUpdateService::downloadFirmware(CancelTest cancelled, FirmwareUpdateOffer offer,
                                                          FirmwareReleaseMetadata metadata, QString finalPath,
                                                          ProgressReport progress)
{
    const QString partPath = finalPath + QStringLiteral(".part");
    refuseSymlink(partPath);
    const qint64 size = metadata.sizeBytes;
    // n is the number of bytes already held and also the offset to resume from. A part longer than
    // the release cannot be a beginning of it, so it is discarded.
    qint64 n = QFileInfo::exists(partPath) ? QFileInfo(partPath).size() : 0;
    if (n > size) {
        QFile::remove(partPath);
        n = 0;
    }
    // Covers a run that stopped between the last byte and the rename. Asking for a range starting
    // at the file's end could not be satisfied, so the part is either accepted here or dropped for
    // a full download.
    if (n == size && n > 0) {
        if (fileSha256(partPath) == metadata.sha256 && QFile::rename(partPath, finalPath))
            co_return;
        QFile::remove(partPath);
        n = 0;
    }

    QNetworkRequest request = otaRequest(QStringLiteral("/v1/firmware"), offer);
    // With 65536 bytes on disk this asks for "bytes=65536-", meaning everything from that offset
    // onwards.
    if (n > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(n) + "-");
    if (!_http)
        fail("NETWORK_ERROR", "The program is quitting", true);
    ReplyOwner reply = own(HttpRoad::send(*_http.get(), request, "GET"));
    // Waits for the response head alone: a large body may take far longer than this limit and has
    // its own stall limit below.
    const ReplyEvent head = co_await nextEvent(reply.get(), Millis(kRequestTimeoutMs), WaitFor::head);
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (head == ReplyEvent::timedOut || !statusAttr.isValid())
        fail("NETWORK_ERROR", "Unable to start firmware download", true);
    const int status = statusAttr.toInt();
    if (status != 200 && status != 206 && !(status >= 200 && status <= 299)) {
        // The body is the message; it is short, so it comes within the same wait. A longer
        // one is cut off there.
        const ReplySizeCap cap(reply.get(), kMaxMessageBytes);
        co_await nextEvent(reply.get(), Millis(kRequestTimeoutMs), WaitFor::end);
        // The status is outside 200 to 299 here, so this call throws and the code below sees
        // success statuses only.
        ensureSuccess(status, reply->read(kMaxMessageBytes));
    }
    // Checked before the part file is opened, so bytes of a different release are not appended to
    // it.
    if (headerSha(reply.get()) != metadata.sha256)
        fail("RESPONSE_CHECKSUM_MISMATCH", "Firmware response checksum does not match metadata");
    bool continuing = false;
    if (n > 0 && status == 206) {
        const QString range = QString::fromLatin1(reply->rawHeader("content-range")).trimmed();
        // The answer must start exactly where the part ends and name the same total. With n =
        // 65536 and size = 200000, "bytes 65536-199999/200000" passes; another start would leave a
        // gap or an overlap in the file.
        if (!range.startsWith(QStringLiteral("bytes %1-").arg(n)) || !range.endsWith(QStringLiteral("/%1").arg(size)))
            fail("INVALID_CONTENT_RANGE", "Firmware resume response has an invalid Content-Range");
        continuing = true;
    }
    // A server may ignore the range and send the whole file with 200. Counting then restarts at
    // zero and the part is truncated, as appending would duplicate its beginning.
    if (!continuing)
        n = 0;

    QDir().mkpath(QFileInfo(partPath).absolutePath());
    refuseSymlink(partPath);
    QFile part(partPath);
    if (!part.open(continuing ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate)))
        fail("NETWORK_ERROR", "Firmware download failed", true);
    part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    try {
        for (;;) {
            const QByteArray chunk = reply->read(64 * 1024);
            if (!chunk.isEmpty()) {
                // Cancelling leaves the part file in place, so a later attempt can continue from
                // it.
                throwIfCancelled(cancelled);
                // Each piece reaches the file as it comes, so that a download killed midway
                // resumes from what it had received.
                if (part.write(chunk) != chunk.size() || !part.flush())
                    throw std::runtime_error("the partial firmware file cannot be written");
                n += chunk.size();
                // Stops as soon as too much has arrived. The oversized part is left behind, and
                // the next call removes it when it finds n above size.
                if (n > size)
                    fail("SIZE_MISMATCH", "Firmware response is larger than release metadata");
                report(progress, FirmwarePreparationStage::downloading, double(n) / double(size));
                continue;
            }
            // Asked only after an empty read, so bytes still buffered when the reply finishes are
            // written before the loop ends.
            if (reply->isFinished())
                break;
            // The limit applies to each silent period, not to the whole download: a slow transfer
            // goes on as long as data arrives within 30 seconds.
            const ReplyEvent e = co_await nextEvent(reply.get(), Millis(kStallTimeoutMs), WaitFor::data);
            if (e == ReplyEvent::timedOut)
                fail("NETWORK_TIMEOUT", "Firmware download stopped receiving data", true);
        }
        // A broken connection also finishes the reply, so finishing alone does not mean success.
        if (reply->error() != QNetworkReply::NoError)
            fail("NETWORK_ERROR", "Firmware download failed", true);
        if (!part.flush())
            throw std::runtime_error("the partial firmware file cannot be written");
        part.close();
    } catch (const FirmwareUpdateException&) {
        // These already carry their own code and retryability, so they pass on unchanged. Other
        // exceptions, such as a failed write, become a retryable NETWORK_ERROR below.
        part.close();
        throw;
    } catch (...) {
        part.close();
        fail("NETWORK_ERROR", "Firmware download failed", true);
    }
    // A body that ended early keeps its part file, so the retry this error permits asks for just
    // the remaining bytes.
    if (n != size)
        fail("SIZE_MISMATCH", "Firmware download ended before the expected size", true);
    // QFile::rename does not overwrite an existing file, so an old one must be removed first.
    QFile::remove(finalPath);
    if (!QFile::rename(partPath, finalPath))
        fail("NETWORK_ERROR", "Firmware download failed", true);
}

// An empty path or a file that is already gone counts as done, so calling this twice does no harm.
void FirmwareUpdateService::deletePreparedFile(const PreparedFirmware& prepared) const
{
    if (!prepared.filePath.isEmpty() && QFileInfo::exists(prepared.filePath))
        QFile::remove(prepared.filePath);
}
