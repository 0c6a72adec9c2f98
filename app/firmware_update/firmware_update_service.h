#pragma once
// Finds out whether the gateway offers newer BMS firmware for the connected device, and
// fetches, verifies and prepares an offered release: metadata with the offer's ticket, a
// resumable download into the user's own cache folder, size and SHA-256 checks, and the
// image record the device model flashes. Every failure it recognises is a
// FirmwareUpdateException.
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "core/network_access.h"
#include "firmware_update/firmware_preparation_stage.h"
#include "firmware_update/firmware_release_metadata.h"
#include "firmware_update/firmware_update_offer.h"
#include "firmware_update/prepared_firmware.h"

class DeviceRegistration;
class GatewayClient;
class QNetworkRequest;

class FirmwareUpdateService {
public:
    using RegistrationHook = std::function<QCoro::Task<void>(DeviceRegistration)>;
    using FolderProvider = std::function<QString()>;
    using CancelTest = std::function<bool()>;
    using ProgressReport = std::function<void(FirmwarePreparationStage, double)>;

    static constexpr int kRequestTimeoutMs = 20000;
    static constexpr int kStallTimeoutMs = 30000;

    // releaseBaseUrl: the release service's https address; the folder provider gives the
    // folder under which the cache lives (by default the user's cache location).
    FirmwareUpdateService(QString releaseBaseUrl, std::unique_ptr<GatewayClient> gateway, RegistrationHook registration,
                          FolderProvider cacheRoot = {});
    ~FirmwareUpdateService();
    FirmwareUpdateService(const FirmwareUpdateService&) = delete;
    FirmwareUpdateService& operator=(const FirmwareUpdateService&) = delete;

    // From the deployment settings, with the telemetry service's registration hook.
    static std::unique_ptr<FirmwareUpdateService> fromSettings();

    QCoro::Task<std::optional<FirmwareUpdateOffer>> checkForUpdate(DeviceRegistration registration);
    QCoro::Task<PreparedFirmware> downloadAndPrepare(CancelTest cancelled, FirmwareUpdateOffer offer,
                                                     ProgressReport progress, bool overCan);
    // Deletes the prepared file when it exists.
    void deletePreparedFile(const PreparedFirmware& prepared) const;

    // The cache folder, created owner-only when missing; refuses a folder that is a
    // symbolic link or not the user's own.
    QString releaseDirectory() const;

    // Validation steps, public for tests.
    static FirmwareReleaseMetadata parseMetadata(const Json& object, const FirmwareUpdateOffer& offer);
    static int encodeProtocolVersion(const QString& text, const QString& label);
    static QString canBaudString(qint64 rate);
    static QString uartBaudString(qint64 rate);
    // Lower-case hexadecimal SHA-256 of a file, read in pieces.
    static QString fileSha256(const QString& path);

private:
    QCoro::Task<FirmwareReleaseMetadata> downloadMetadata(FirmwareUpdateOffer offer);
    QCoro::Task<void> downloadFirmware(CancelTest cancelled, FirmwareUpdateOffer offer, FirmwareReleaseMetadata metadata,
                                       QString finalPath, ProgressReport progress);
    QNetworkRequest otaRequest(const QString& path, const FirmwareUpdateOffer& offer) const;

    QString _baseUrl;
    std::unique_ptr<GatewayClient> _gateway;
    RegistrationHook _registration;
    FolderProvider _cacheRoot;
    NetworkAccess _http;
};
