#pragma once
// The firmware installation of the control screen, from a local package or a cloud
// release: the connected BMS's identity, the update checks (automatic once per identity,
// or asked for), the chosen package, the installation with its progress overlay and the
// frozen window size, each reported with a snack bar.
#include <functional>
#include <memory>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "firmware_update/firmware_preparation_stage.h"
#include "firmware_update/firmware_update_offer.h"
#include "model/bms_model/bms_download_state.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/dynamic_data.h"

// The tone of a message; defined beside the views' feedback styles.
enum class AppFeedbackTone;

class BatteryInfo;
class BmsModel;
class DeviceRegistration;
class DownloadFileModel;
class FirmwareUpdateService;
class QWidget;
class UserPermissions;
struct PreparedFirmware;

enum class FirmwarePackageSource { none, local, cloud };
enum class FirmwareCloudState { waitingForDevice, checking, upToDate, available, failed };
// Where the selection or the installation stands: the preparation's stages, then the
// installation's steps (UpdateStep) as the device model reports them.
enum class FirmwareStep {
    none, ready, retrievingInformation, downloadingFirmware, verifyingFirmware, cancelled, updateFailed,
    wait, init, eraseBle, downloadBle, checkCrcBle, gotoBootMcu, eraseMcu, downloadMcu, checkMcu, success, error
};

class CtrlFirmwareFlow : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        BmsModel* bmsModel = nullptr;
        UserPermissions* permissions = nullptr;
        DownloadFileModel* packages = nullptr;
        std::unique_ptr<FirmwareUpdateService> updates;
        // The device panel's selected transport key ("ZW_CAN", "GC_CAN", ...).
        std::function<QString()> selectedTransport;
        // The open-file dialog: the chosen path, none when closed without a file.
        std::function<std::optional<QString>(QWidget* context)> chooseFile;
    };

    explicit CtrlFirmwareFlow(Dependencies dependencies, QObject* parent = nullptr);
    ~CtrlFirmwareFlow() override;

    // Records where feedback goes; the first call subscribes to the device model and the
    // permissions. The latest call wins.
    void init(QWidget* context);
    void dispose();

    QCoro::Task<void> checkForUpdates(bool manual = true);
    void selectCloudOffer(const FirmwareUpdateOffer& offer);
    void requestFirmwareCardFocus();
    QCoro::Task<void> openDownloadFile();
    // Completes when the installation ended; true when it succeeded.
    QCoro::Task<bool> startDownload();
    // An error state shows its cause, when one is known, below the headline.
    void bmsDownloadOnlisten(const BmsDownloadState& state, std::function<QString()> cause = {});

    bool initialised() const { return _initialised; }
    FirmwarePackageSource source() const { return _source; }
    FirmwareCloudState cloudState() const { return _cloudState; }
    const std::optional<FirmwareUpdateOffer>& currentOffer() const { return _currentOffer; }
    const std::optional<DownloadData>& preparedImage() const { return _preparedImage; }
    // The texts below are made when read, in the language of that moment.
    std::optional<QString> checkError() const;
    const QString& knownSerial() const { return _knownSerial; }
    const QString& knownModel() const { return _knownModel; }
    QString sourceText() const { return _sourceText ? _sourceText() : QString(); }
    const QString& fileName() const { return _fileName; }
    const QString& hardwareType() const { return _hardwareType; }
    const QString& fileDate() const { return _fileDate; }
    const QString& version() const { return _version; }
    bool installing() const { return _installing; }
    int focusRequests() const { return _focusRequests; }
    FirmwareStep step() const { return _step; }
    QString stepText() const;
    // Why the last installation failed, where that is known; kept beside the step text
    // until the next selection or attempt.
    QString failureReason() const { return _failureReason ? _failureReason() : QString(); }
    double progress() const { return _progress; }
    bool canCheckForUpdates() const;
    bool canStartDownload() const;
    QString currentFirmwareVersion() const;
    // The current version and the BMS type are of a BMS that no longer answers or is no
    // longer attached (the monitor shows such values dimmed).
    bool identityStale() const;
    std::optional<DeviceRegistration> registration() const;

Q_SIGNALS:
    void changed();
    // Offers found by automatic checks (the main window's update prompt listens).
    void firmwareOffers(const FirmwareUpdateOffer& offer);

private:
    // A text for the screen, made each time it is shown so that it follows the language.
    using LocalText = std::function<QString()>;

    void notify() { Q_EMIT changed(); }
    void showMessage(const QString& text, AppFeedbackTone tone);

    QString identityKey() const;
    void onDynamicData(const DynamicData& data);
    void onBatteryInfo(const BatteryInfo& info);
    void identityChanged();
    void clearSelection();
    void maybeAutoCheck();
    QCoro::Task<void> cloudInstall(FirmwareUpdateOffer offer);
    QCoro::Task<PreparedFirmware> prepareCloud(FirmwareUpdateOffer offer, int epoch);
    QCoro::Task<bool> install(DownloadData image, QString operation);
    // The cause, when there is one the user can read, goes below the headline.
    void firmwareFailure(LocalText cause = {});
    void beginOverlay(const QString& caption);
    void showOverlay(const QString& caption, double fraction);
    void hideOverlay();

    BmsModel& _bms;
    UserPermissions& _permissions;
    DownloadFileModel& _packages;
    std::unique_ptr<FirmwareUpdateService> _updates;
    std::function<QString()> _selectedTransport;
    std::function<std::optional<QString>(QWidget*)> _chooseFile;

    QPointer<QWidget> _context;
    bool _initialised = false;
    bool _disposed = false;
    std::optional<DynamicData> _lastPoll;
    QString _knownSerial;
    QString _knownModel;
    FirmwarePackageSource _source = FirmwarePackageSource::none;
    FirmwareCloudState _cloudState = FirmwareCloudState::waitingForDevice;
    std::optional<FirmwareUpdateOffer> _currentOffer;
    std::optional<DownloadData> _preparedImage;
    LocalText _checkError; // none: the last check did not fail
    std::optional<QString> _lastCheckedIdentity;
    LocalText _sourceText;
    QString _fileName, _hardwareType, _fileDate, _version;
    bool _installing = false;
    bool _windowFrozen = false;
    int _identityEpoch = 0;
    int _checkSequence = 0;
    int _focusRequests = 0;
    FirmwareStep _step = FirmwareStep::none;
    LocalText _failureReason;
    double _progress = 0;
    int _installGeneration = 0;
    std::function<void()> _cancelInstall;
    std::shared_ptr<void> _installSubscription;
    QMetaObject::Connection _dataSubscription, _infoSubscription, _permissionSubscription, _liveStateSubscription;
};
