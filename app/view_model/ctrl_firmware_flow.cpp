/*
 * Finds, selects and installs firmware for the connected BMS. Polls and battery information are
 * combined into a device identity, and a change of that identity voids earlier checks and offers.
 * An image comes either from a local package or from a cloud offer that is downloaded when
 * installation starts; both then go through one install routine, which hands the image to the BMS
 * model and turns its task updates into step, progress, overlay and messages. The coroutines share
 * the selection fields and the installing flag, so they compare an epoch, sequence or generation
 * number after waiting to learn whether their result still counts. Automatic checks start only
 * once init has run.
 */
#include "view_model/ctrl_firmware_flow.h"

#include <algorithm>
#include <new>

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include "appwrite/user_permissions.h"
#include "core/background_job.h"
#include "core/chosen_file.h"
#include "core/deployment_settings.h"
#include "core/exception_text.h"
#include "core/fire_and_forget.h"
#include "firmware_update/firmware_update_exception.h"
#include "firmware_update/firmware_update_service.h"
#include "generated/app_localizations.h"
#include "model/bms_model/battery_info.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/download_file_model.h"
#include "model/bms_model/task/task_failure.h"
#include "thingsboard/device_registration.h"
#include "tools/focus_return.h"
#include "tools/window_ctrl.h"
#include "view_model/firmware_failure_text.h"
#include "view_model/menu_view_model.h"
#include "view_model/user_feedback.h"

namespace {
Q_LOGGING_CATEGORY(lcCtrl, "quorvane.ctrl")

const QString kLocalOperation = QStringLiteral("ctrl.firmwareDownload.local");
const QString kCloudOperation = QStringLiteral("ctrl.firmwareDownload.cloud");
// Stands in for a missing registration, so that identity keys can be compared as plain strings
// before and after an event. The leading control character sets it apart from printable text.
const QString kNoRegistration = QStringLiteral("\x01none");

QString upperTrimmed(const QString& s) { return s.trimmed().toUpper(); }

// Only the low 16 bits are used: bits 8 to 15 give the part before the dot, bits 0 to 7 the part
// after it. For example 0x020A gives "2.10"; the minor part is not zero-padded.
QString versionText(std::uint32_t word)
{
    return QString::number((word >> 8) & 0xFF) + QLatin1Char('.') + QString::number(word & 0xFF);
}

// The switch has no default, so a compiler can warn when an enumerator is added without a mapping.
// A value outside the enumeration falls through to error.
FirmwareStep stepOf(UpdateStep step)
{
    switch (step) {
    case UpdateStep::wait: return FirmwareStep::wait;
    case UpdateStep::init: return FirmwareStep::init;
    case UpdateStep::eraseBle: return FirmwareStep::eraseBle;
    case UpdateStep::downloadBle: return FirmwareStep::downloadBle;
    case UpdateStep::checkCrcBle: return FirmwareStep::checkCrcBle;
    case UpdateStep::gotoBootMcu: return FirmwareStep::gotoBootMcu;
    case UpdateStep::eraseMcu: return FirmwareStep::eraseMcu;
    case UpdateStep::downloadMcu: return FirmwareStep::downloadMcu;
    case UpdateStep::checkMcu: return FirmwareStep::checkMcu;
    case UpdateStep::success: return FirmwareStep::success;
    case UpdateStep::error: return FirmwareStep::error;
    }
    return FirmwareStep::error;
}

// Callers keep the step and ask for its caption when they need it, so the text is built at the
// time of display. The step none has an empty caption.
QString stepCaption(FirmwareStep step)
{
    switch (step) {
    case FirmwareStep::none: return {};
    case FirmwareStep::ready: return tr2("Firmware ready", "固件已就绪");
    case FirmwareStep::retrievingInformation: return tr2("Retrieving firmware information", "正在获取固件信息");
    case FirmwareStep::downloadingFirmware: return tr2("Downloading firmware", "正在下载固件");
    case FirmwareStep::verifyingFirmware: return tr2("Verifying firmware", "正在校验固件");
    case FirmwareStep::cancelled: return tr2("Cancel", "取消");
    case FirmwareStep::updateFailed: return tr2("Update Failed", "更新失败");
    case FirmwareStep::wait: return tr2("Wait", "等待");
    case FirmwareStep::init: return tr2("Init", "初始化");
    case FirmwareStep::eraseBle: return tr2("Erase BLE Chip Data", "清除BLE芯片数据");
    case FirmwareStep::downloadBle: return tr2("Download to BLE", "下载至ble");
    case FirmwareStep::checkCrcBle: return tr2("Check CRC of BLE Chip", "ble芯片检查");
    case FirmwareStep::gotoBootMcu: return tr2("Go to Boot MCU", "mcu跳转至boot");
    case FirmwareStep::eraseMcu: return tr2("Erase MCU", "清除mcu");
    case FirmwareStep::downloadMcu: return tr2("Download to MCU", "下载至mcu");
    case FirmwareStep::checkMcu: return tr2("Check MCU Chip", "mcu芯片检查");
    case FirmwareStep::success: return tr2("Operation successful", "操作成功");
    case FirmwareStep::error: return tr2("Error", "错误");
    }
    return {};
}

std::optional<QString> chooseWithDialog(QWidget* context)
{
    // Created before the dialog opens and restored right after it closes, whether or not a file
    // was picked.
    FocusReturn focus;
    const QString path = QFileDialog::getOpenFileName(context, QStringLiteral("Load"), QString(),
                                                      QStringLiteral("zwp (*.zwp)"));
    focus.restore();
    // Qt returns an empty path when the dialog is dismissed; it becomes nullopt so that callers
    // can tell a cancelled choice from a path.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
} // namespace

// The BMS model, permissions and package model are dereferenced here and kept as references, so
// they must be non-null and outlive this object. The update service may be null, in which case no
// check is started. Without a chooser of its own, the flow uses the file dialog.
CtrlFirmwareFlow::CtrlFirmwareFlow(Dependencies d, QObject* parent)
    : QObject(parent), _bms(*d.bmsModel), _permissions(*d.permissions), _packages(*d.packages),
      _updates(std::move(d.updates)), _selectedTransport(std::move(d.selectedTransport)),
      _chooseFile(d.chooseFile ? std::move(d.chooseFile) : chooseWithDialog)
{
}

CtrlFirmwareFlow::~CtrlFirmwareFlow() { dispose(); }

// May be called repeatedly: each call replaces the context widget used for messages and progress,
// but the signals are connected only once, so events are not handled twice. After dispose nothing
// is connected again.
void CtrlFirmwareFlow::init(QWidget* context)
{
    _context = context;
    if (!_initialised && !_disposed) {
        _dataSubscription = connect(&_bms, &BmsModel::dynamicDataStream, this, &CtrlFirmwareFlow::onDynamicData);
        _infoSubscription = connect(&_bms, &BmsModel::batteryInfoStream, this, &CtrlFirmwareFlow::onBatteryInfo);
        _permissionSubscription = connect(&_permissions, &UserPermissions::changed, this, [this] { maybeAutoCheck(); });
        _liveStateSubscription = connect(&_bms, &BmsModel::liveDataStateChanged, this, [this] { notify(); });
        _initialised = true;
    }
    // The device may have been identified before this call, so a check is tried at once instead of
    // waiting for the next event.
    maybeAutoCheck();
}

QString CtrlFirmwareFlow::stepText() const { return stepCaption(_step); }

// The error is stored as a function and evaluated on each call, which lets its text be built anew;
// nullopt means the last check left no error.
std::optional<QString> CtrlFirmwareFlow::checkError() const
{
    if (!_checkError)
        return std::nullopt;
    return _checkError();
}

// True when a poll was received earlier but live data has since stopped, so the identity still
// held describes the last known device.
bool CtrlFirmwareFlow::identityStale() const
{
    return _lastPoll.has_value() && _bms.liveDataState() != LiveDataState::live;
}

void CtrlFirmwareFlow::dispose()
{
    if (_disposed)
        return;
    // Set before anything is torn down, so a second call, such as the one from the destructor,
    // returns at once.
    _disposed = true;
    disconnect(_dataSubscription);
    disconnect(_infoSubscription);
    disconnect(_permissionSubscription);
    disconnect(_liveStateSubscription);
    _installSubscription.reset();
    // The member is emptied before the callback runs, so a re-entrant call cannot cancel the same
    // installation twice.
    if (_cancelInstall)
        std::exchange(_cancelInstall, {})();
}

void CtrlFirmwareFlow::showMessage(const QString& text, AppFeedbackTone tone)
{
    if (_context)
        UserFeedback::message(_context, text, tone);
}

// ---- device identity ----------------------------------------------------------------

std::optional<DeviceRegistration> CtrlFirmwareFlow::registration() const
{
    const auto& info = _bms.currentBatteryInfo();
    // All parts must be present, and the model remembered from the battery information event must
    // equal the model's current one. This keeps the poll of one device from being joined with the
    // battery information of another while a connection changes.
    if (!_lastPoll || !info || _knownSerial.isEmpty() || _knownModel.isEmpty()
        || _knownModel != upperTrimmed(info->bmsModel) || _lastPoll->version.hardwareVersion.trimmed().isEmpty()
        || _lastPoll->version.firmwareVersion.trimmed().isEmpty())
        return std::nullopt;
    return DeviceRegistration::fromBmsData(*info, _bms.communicationType(), *_lastPoll);
}

// Never empty-handed: without a complete registration it returns the fixed marker, so going from
// unknown to known, or back, also counts as a change.
QString CtrlFirmwareFlow::identityKey() const
{
    const auto r = registration();
    return r ? r->identityKey() : kNoRegistration;
}

QString CtrlFirmwareFlow::currentFirmwareVersion() const
{
    return _lastPoll ? _lastPoll->version.firmwareVersion.trimmed() : QString();
}

bool CtrlFirmwareFlow::canCheckForUpdates() const
{
    return registration().has_value() && !_installing && _cloudState != FirmwareCloudState::checking;
}

bool CtrlFirmwareFlow::canStartDownload() const
{
    if (_installing || !_bms.isRunning())
        return false;
    // A local package needs its image already prepared, whereas a cloud selection needs only the
    // offer, because its image is downloaded after the start.
    return (_source == FirmwarePackageSource::local && _preparedImage)
        || (_source == FirmwarePackageSource::cloud && _currentOffer);
}

void CtrlFirmwareFlow::onDynamicData(const DynamicData& data)
{
    const QString serial = upperTrimmed(data.serial);
    // A poll without a serial cannot be tied to a device, so it is dropped and the previous
    // identity stays.
    if (serial.isEmpty())
        return;
    // Taken before any member changes, since the key is computed from them.
    const QString before = identityKey();
    // A new serial, a changed firmware or hardware version, or battery information that has
    // disappeared starts the identity over. A version going from 1.2 to 1.3 under the same serial
    // is enough, as happens after an update.
    const bool reset = serial != _knownSerial
        || (_lastPoll
            && (data.version.firmwareVersion.trimmed() != _lastPoll->version.firmwareVersion.trimmed()
                || data.version.hardwareVersion.trimmed() != _lastPoll->version.hardwareVersion.trimmed()))
        || (!_knownModel.isEmpty() && !_bms.currentBatteryInfo());
    _lastPoll = data;
    if (reset) {
        _knownSerial = serial;
        // With the model cleared, registration() yields nothing until the next battery information
        // event supplies it again.
        _knownModel.clear();
    }
    // The reset flag is tested as well because the key can be the same marker before and after. On
    // the first poll both are "no registration", yet older check results still have to be dropped.
    if (reset || identityKey() != before)
        identityChanged();
    maybeAutoCheck();
    notify();
}

// Supplies the model, the last part of the identity. If the poll came first, this is where the key
// turns from the marker into a real one and the automatic check can start.
void CtrlFirmwareFlow::onBatteryInfo(const BatteryInfo& info)
{
    const QString before = identityKey();
    _knownModel = upperTrimmed(info.bmsModel);
    if (identityKey() != before)
        identityChanged();
    maybeAutoCheck();
    notify();
}

void CtrlFirmwareFlow::identityChanged()
{
    // Both counters move on, so a check or download still waiting sees that its numbers are
    // outdated and discards its result.
    ++_identityEpoch;
    ++_checkSequence;
    _lastCheckedIdentity.reset();
    _currentOffer.reset();
    _checkError = {};
    // Replacing a checking state here also lets a check for the new device start while the old
    // request is still pending.
    _cloudState = FirmwareCloudState::waitingForDevice;
    // A cloud selection belongs to the previous device and is dropped. A local file stays
    // selected, and during an installation the fields are left alone because the running coroutine
    // is still reporting through them.
    if (_source == FirmwarePackageSource::cloud && !_installing)
        clearSelection();
}

// Resets the selection and what the card shows about it, but not the current offer, which can be
// selected again through selectCloudOffer.
void CtrlFirmwareFlow::clearSelection()
{
    _source = FirmwarePackageSource::none;
    _preparedImage.reset();
    _sourceText = {};
    _fileName.clear();
    _hardwareType.clear();
    _fileDate.clear();
    _version.clear();
    _progress = 0;
    _step = FirmwareStep::none;
    _failureReason = {};
}

void CtrlFirmwareFlow::maybeAutoCheck()
{
    // Called after every relevant event, so the cheap conditions come first and most calls end
    // here or at the identity comparison below.
    if (!_initialised || _disposed || _installing || _cloudState == FirmwareCloudState::checking || !_updates)
        return;
    const auto r = registration();
    if (!r || !_permissions.allows(AppFeature::firmwareUpgrade) || !_permissions.canViewPage(QStringLiteral("control")))
        return;
    const QString key = r->identityKey();
    // One automatic check per identity: repeated polls of the same device stop here.
    if (_lastCheckedIdentity == key)
        return;
    // Recorded before the result is known, so a failed automatic check is not repeated on each
    // poll. identityChanged clears it; a manual check ignores it.
    _lastCheckedIdentity = key;
    fireAndForget(checkForUpdates(false), "automatic firmware update check");
}

// ---- update checks --------------------------------------------------------------------

QCoro::Task<void> CtrlFirmwareFlow::checkForUpdates(bool manual)
{
    // The checking state serves as the lock: it is set before the first wait, so a second call
    // returns without a request.
    if (_installing || _cloudState == FirmwareCloudState::checking || !_updates)
        co_return;
    const auto r = registration();
    if (!r) {
        _cloudState = FirmwareCloudState::waitingForDevice;
        if (manual)
            showMessage(tr2("Connect a BMS and wait for its model and version information",
                            "请先连接 BMS，并等待型号和版本信息读取完成"),
                        AppFeedbackTone::warning);
        notify();
        co_return;
    }
    // Epoch, sequence and key are captured before waiting and compared afterwards. The epoch
    // catches a changed device, the sequence a newer check, and the key a registration that has
    // vanished without an event here.
    const int epoch = _identityEpoch;
    const int sequence = ++_checkSequence;
    const QString key = r->identityKey();
    _cloudState = FirmwareCloudState::checking;
    _checkError = {};
    notify();
    auto current = [this, epoch, sequence, key] {
        return epoch == _identityEpoch && sequence == _checkSequence && identityKey() == key;
    };
    std::optional<FirmwareUpdateOffer> offer;
    LocalText error;
    // Each failure is turned into a function that owns copies of the exception's fields, because
    // the exception itself is gone once its handler ends.
    try {
        offer = co_await _updates->checkForUpdate(*r);
    } catch (const FirmwareUpdateException& e) {
        error = [code = e.code(), status = e.httpStatus(), message = e.message()] {
            return FirmwareFailureText::shown(code, status, message);
        };
    } catch (const TaskFailure& e) {
        error = [message = e.message()] { return message; };
    } catch (...) {
        error = [message = exceptionText(std::current_exception())] { return message; };
    }
    // An outdated answer is dropped without a message, whether it succeeded or failed, so it
    // cannot overwrite the state of a newer check.
    if (!current())
        co_return;
    if (error) {
        _cloudState = FirmwareCloudState::failed;
        _checkError = error;
        // Only a check the user asked for reports failure with a message; an automatic one just
        // leaves the failed state and its error text.
        if (manual)
            showMessage(tr2("Firmware update check failed", "固件更新检查失败"), AppFeedbackTone::danger);
    } else if (!offer) {
        _currentOffer.reset();
        _cloudState = FirmwareCloudState::upToDate;
        // A cloud selection has nothing left to install once the device is current, while a local
        // package remains selected.
        if (_source == FirmwarePackageSource::cloud)
            clearSelection();
        if (manual)
            showMessage(tr2("The current firmware is up to date", "当前已是最新版本"), AppFeedbackTone::success);
    } else {
        _currentOffer = offer;
        _cloudState = FirmwareCloudState::available;
        // An offer becomes the selection unless the user has loaded a local file, which a
        // background check must not replace.
        if (_source != FirmwarePackageSource::local)
            selectCloudOffer(*offer);
        // The signal announces offers found automatically; after a manual check only the state and
        // selection change.
        if (!manual && !_disposed)
            Q_EMIT firmwareOffers(*offer);
    }
    notify();
}

void CtrlFirmwareFlow::selectCloudOffer(const FirmwareUpdateOffer& offer)
{
    // The offer passed in may be older than the current one, for instance when it was shown before
    // the device changed. It is accepted only if both its identity and its target version match
    // the current offer.
    if (!_currentOffer || _currentOffer->identityKey() != offer.identityKey()
        || _currentOffer->targetFirmwareVersion != offer.targetFirmwareVersion)
        return;
    _source = FirmwarePackageSource::cloud;
    // Discards an image from an earlier selection, so the fields never describe the offer while
    // holding another package's data.
    _preparedImage.reset();
    _version = offer.targetFirmwareVersion;
    _sourceText = [] { return tr2("Cloud firmware has not been downloaded", "云端固件尚未下载"); };
    _fileName.clear();
    _hardwareType = offer.model;
    _fileDate.clear();
    _progress = 0;
    _step = FirmwareStep::ready;
    _failureReason = {};
    notify();
}

void CtrlFirmwareFlow::requestFirmwareCardFocus()
{
    // A counter instead of a flag, so two requests in a row are still seen as two changes.
    ++_focusRequests;
    notify();
}

// ---- local package ----------------------------------------------------------------------

namespace {
// What is wrong with the deployment's package key, by the setting's name (never its value);
// empty when it is sound.
QString packageKeyProblem()
{
    // Trimmed first, so a setting made up only of blanks is reported as missing rather than
    // malformed.
    const QString constant = DownloadFileModel::configuredConstant().trimmed();
    const QString setting = QString::fromLatin1(DeploymentSettings::kFirmwarePackageKey);
    if (constant.isEmpty())
        return tr2("The deployment settings have no firmware package key (%1)", "部署设置中没有固件包密钥（%1）").arg(setting);
    try {
        // Called only for its exception: a constant that converts without one needs no message,
        // and the key itself is not used here.
        DownloadFileModel::keyFromConstant(constant);
    } catch (const DownloadFileError&) {
        return tr2("The firmware package key of the deployment settings (%1) is not 32 hexadecimal digits",
                   "部署设置中的固件包密钥（%1）不是 32 位十六进制数").arg(setting);
    }
    return {};
}

// The steps of an installation whose failure the user can act on; none for the others.
std::function<QString()> installFailureText(const TaskFailure& failure, const DownloadData& image)
{
    const QString& code = failure.code();
    if (code == QLatin1String("download.gotoBoot"))
        return [] { return tr2("The BMS did not enter its boot loader", "BMS 未进入引导程序"); };
    if (code == QLatin1String("download.bootConnection"))
        return [rate = image.bootBaudRate] {
            return tr2("The link could not be opened at the package's boot bit rate %1: it does not fit this transport",
                       "无法以固件包的引导速率 %1 建立连接：该速率不适用于当前通讯方式")
                .arg(rate);
        };
    if (code == QLatin1String("download.bootHandshake"))
        return [] { return tr2("The boot loader did not answer", "引导程序无应答"); };
    if (code == QLatin1String("download.check"))
        return [] { return tr2("MCU flash verification failed", "MCU 闪存校验失败"); };
    return {};
}

// The release service's message, in the user's language where it is the program's own; other
// errors (a transport's text may name the service's address) stay in the log.
std::function<QString()> releaseServiceMessage(const std::exception_ptr& failure)
{
    // Rethrowing is how the concrete type is recovered from an exception_ptr. Anything but a
    // firmware update exception yields an empty function, so the card shows no cause.
    try {
        std::rethrow_exception(failure);
    } catch (const FirmwareUpdateException& e) {
        return [code = e.code(), status = e.httpStatus(), message = e.message()] {
            return FirmwareFailureText::shown(code, status, message);
        };
    } catch (...) {
    }
    return {};
}

// Returns an empty text for none; the caller then falls back to the "not a firmware package"
// message.
QString packageProblemText(PackageProblem problem)
{
    switch (problem) {
    case PackageProblem::notAPackage:
        return tr2("The file is not a firmware package", "该文件不是固件包");
    case PackageProblem::unknownFormat:
        return tr2("The package's format version is not supported", "不支持该固件包的格式版本");
    case PackageProblem::inconsistentHeader:
        return tr2("The package's header does not describe a flashable image", "固件包头信息与可烧录的映像不符");
    case PackageProblem::undecipherable:
        return tr2("The image could not be deciphered", "无法解密映像");
    case PackageProblem::crcMismatch:
        return tr2("The CRC-32 of the image does not match: the package is damaged or made with another package key",
                   "映像的 CRC-32 不匹配：固件包已损坏或使用了其他固件包密钥");
    case PackageProblem::none:
        break;
    }
    return {};
}
} // namespace

QCoro::Task<void> CtrlFirmwareFlow::openDownloadFile()
{
    if (_installing)
        co_return;
    const std::optional<QString> path = _chooseFile(_context);
    // Cancelling the choice leaves an earlier selection untouched, unlike a file that is chosen
    // and refused.
    if (!path || path->isEmpty()) {
        showMessage(tr2("Cancel", "取消"), AppFeedbackTone::warning);
        co_return;
    }
    // Read and deciphered off the UI loop: a package may hold up to 4 GiB. The header is
    // checked before the rest is read, and the image is read once: the package model, the
    // prepared image and the installation share it.
    struct Read {
        // valid decides success. Otherwise the cause is the file error, lack of memory or an
        // unreadable file; if none of these is set, the package's own problem code tells it.
        bool valid = false;
        bool unreadable = false;
        bool outOfMemory = false;
        std::optional<ChosenFileError> fileError; // the pick itself was refused
        DownloadFileModel package;
        DownloadData image;
    };
    // The path is copied and this is not captured, because the job runs away from the UI loop and
    // may outlast the flow.
    auto job = [path = *path](const BackgroundJob::Progress&) {
        Read read;
        try {
            const std::unique_ptr<QFile> file = ChosenFile::open(path, DownloadFileModel::kMaxFileBytes);
            // A false result means the package was read and refused, with its reason in the model;
            // failures to read or decipher arrive as exceptions.
            read.valid = read.package.readDownloadFile(*file, file->size());
            if (read.valid)
                read.image = read.package.toDownloadData();
            else
                qCWarning(lcCtrl).noquote() << "firmware package refused:" << read.package.reason();
        } catch (const ChosenFileError& e) {
            qCWarning(lcCtrl).noquote() << "firmware package not read:" << e.what();
            read.valid = false;
            read.fileError = e;
        } catch (const std::bad_alloc&) {
            qCWarning(lcCtrl).noquote() << "firmware package does not fit in memory";
            // Needed because valid may already be true when converting the package throws. This
            // handler has to precede the one for std::exception, from which bad_alloc derives.
            read.valid = false;
            read.outOfMemory = true;
        } catch (const std::exception& e) {
            qCWarning(lcCtrl).noquote() << "firmware package unreadable:" << e.what();
            read.valid = false;
            read.unreadable = true;
        }
        return read;
    };
    // The flow can be destroyed while the job runs, so the guarded pointer is tested before any
    // member is touched.
    const QPointer<CtrlFirmwareFlow> self(this);
    Read read = co_await BackgroundJob::run<Read>(std::move(job));
    // An installation may also have begun during the read; its selection must not be replaced
    // underneath it.
    if (!self || _disposed || _installing)
        co_return;
    if (!read.valid) {
        // Whatever was loaded before goes: the user chose another file, and one click must
        // not install the one before it. The card shows why this one was refused.
        clearSelection();
        // The causes are tried from the most specific down, at the time of display. An unreadable
        // file with a well-formed package key gives an empty cause, which becomes the "not a
        // firmware package" text.
        _failureReason = [fileError = read.fileError, unreadable = read.unreadable, outOfMemory = read.outOfMemory,
                          problem = read.package.problem()] {
            QString cause = fileError ? UserFeedback::pickedFileCause(*fileError)
                : outOfMemory         ? tr2("There is not enough memory to read the file", "内存不足，无法读取该文件")
                : unreadable          ? packageKeyProblem()
                                      : packageProblemText(problem);
            return cause.isEmpty() ? packageProblemText(PackageProblem::notAPackage) : cause;
        };
        showMessage(UserFeedback::withCause(tr2("Operation failed", "操作失败"), failureReason()), AppFeedbackTone::danger);
        notify();
        co_return;
    }
    // The package is moved into the shared model first; the fields below are read from there,
    // since the local copy has been moved from.
    _packages = std::move(read.package);
    _preparedImage = std::move(read.image);
    _source = FirmwarePackageSource::local;
    _sourceText = [fullPath = QFileInfo(*path).absoluteFilePath()] { return fullPath; };
    _fileName = QFileInfo(*path).fileName();
    _hardwareType = _packages.hardwareType;
    _fileDate = _packages.buildTime;
    _version = versionText(_packages.firmwareVersion);
    _progress = 0;
    _step = FirmwareStep::ready;
    _failureReason = {};
    showMessage(tr2("Operation successful", "操作成功"), AppFeedbackTone::success);
    notify();
}

// ---- installation -----------------------------------------------------------------------

QCoro::Task<bool> CtrlFirmwareFlow::startDownload()
{
    if (_installing)
        co_return false;
    if (_source == FirmwarePackageSource::cloud) {
        if (!_currentOffer) {
            showMessage(tr2("Check for and select cloud firmware first", "请先检查并选择云端固件"),
                        AppFeedbackTone::warning);
            co_return false;
        }
        // Copied because the member can be reset or replaced while the installation waits, for
        // example when the device identity changes.
        const FirmwareUpdateOffer offer = *_currentOffer;
        co_await cloudInstall(offer);
        // cloudInstall returns no value and handles its own failures, so the final step carries
        // the result.
        co_return _step == FirmwareStep::success;
    }
    if (!_preparedImage) {
        showMessage(tr2("Please select file first", "请先选择文件"), AppFeedbackTone::danger);
        co_return false;
    }
    try {
        const DownloadData image = *_preparedImage;
        const bool done = co_await install(image, kLocalOperation);
        co_return done;
    } catch (...) {
        qCWarning(lcCtrl).noquote() << "firmware installation failed:" << exceptionText(std::current_exception());
        firmwareFailure();
        co_return false;
    }
}

QCoro::Task<PreparedFirmware> CtrlFirmwareFlow::prepareCloud(FirmwareUpdateOffer offer, int epoch)
{
    // The epoch given by the caller is the cancellation signal: once the device identity changes,
    // the service is told to stop.
    auto cancelled = [this, epoch] { return epoch != _identityEpoch; };
    auto progress = [this, epoch](FirmwarePreparationStage stage, double fraction) {
        // Late progress for a previous device is ignored, so it cannot overwrite the step or
        // overlay.
        if (epoch != _identityEpoch)
            return;
        _progress = std::clamp(fraction, 0.0, 1.0);
        switch (stage) {
        case FirmwarePreparationStage::metadata: _step = FirmwareStep::retrievingInformation; break;
        case FirmwarePreparationStage::downloading: _step = FirmwareStep::downloadingFirmware; break;
        case FirmwarePreparationStage::verifying: _step = FirmwareStep::verifyingFirmware; break;
        }
        _failureReason = {};
        showOverlay(stepText(), _progress);
        notify();
    };
    const QString transport = _selectedTransport ? _selectedTransport() : QString();
    const bool overCan = transport == MenuViewModel::kZwCan || transport == MenuViewModel::kGcCan;
    PreparedFirmware prepared = co_await _updates->downloadAndPrepare(cancelled, offer, progress, overCan);
    co_return prepared;
}

QCoro::Task<void> CtrlFirmwareFlow::cloudInstall(FirmwareUpdateOffer offer)
{
    const auto r = registration();
    // An offer is tied to one identity, including its versions; after a reconnect or a change of
    // device it no longer applies.
    if (!r || r->identityKey() != offer.identityKey()) {
        showMessage(tr2("Connect a BMS and wait for its model and version information",
                        "请先连接 BMS，并等待型号和版本信息读取完成"),
                    AppFeedbackTone::warning);
        co_return;
    }
    const QString key = r->identityKey();
    const int epoch = _identityEpoch;
    // Set before the first wait, which blocks other installations, checks and file choices during
    // the download as well as the flashing.
    _installing = true;
    _progress = 0;
    _step = FirmwareStep::retrievingInformation;
    _failureReason = {};
    beginOverlay(stepText());
    notify();
    std::optional<PreparedFirmware> prepared;
    std::exception_ptr failure;
    try {
        // The inner block swallows only the unauthorized code and leaves prepared empty. The retry
        // happens after it because C++ does not allow co_await inside a catch handler.
        try {
            prepared = co_await prepareCloud(offer, epoch);
        } catch (const FirmwareUpdateException& e) {
            if (e.code() != QLatin1String("OTA_UNAUTHORIZED"))
                throw;
        }
        if (!prepared) {
            // The ticket was refused: a fresh check gives a new one for the same target.
            const auto fresh = co_await _updates->checkForUpdate(*r);
            if (!fresh)
                throw FirmwareUpdateException(QStringLiteral("TARGET_CHANGED"),
                                              QStringLiteral("The target firmware changed and must be confirmed again"));
            // Stored before the versions are compared. If the offer was for 1.4 and the new one is
            // for 1.5, the installation stops, but 1.5 is now the current offer for the user to
            // confirm.
            _currentOffer = fresh;
            if (fresh->targetFirmwareVersion != offer.targetFirmwareVersion) {
                _cloudState = FirmwareCloudState::available;
                throw FirmwareUpdateException(QStringLiteral("TARGET_CHANGED"),
                                              QStringLiteral("The target firmware changed and must be confirmed again"));
            }
            // The second attempt has no retry of its own: another refusal goes to the outer
            // handlers and is reported.
            prepared = co_await prepareCloud(*fresh, epoch);
        }
        // The last check before flashing: an image fetched for one device must not be written to
        // another that was connected during the download.
        if (epoch != _identityEpoch || identityKey() != key)
            throw FirmwareUpdateException(QStringLiteral("CANCELLED"),
                                          QStringLiteral("The connected BMS changed during firmware download"));
        _preparedImage = prepared->downloadData;
        _sourceText = [filePath = prepared->filePath] { return filePath; };
        _fileName = prepared->fileName;
        _hardwareType = prepared->bmsType;
        _fileDate = prepared->builtAtUtc ? prepared->builtAtUtc->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                         : QString();
        _version = prepared->version;
        _step = FirmwareStep::ready;
        _failureReason = {};
        _progress = 0;
        showOverlay(stepText(), 0);
        notify();
        const DownloadData image = prepared->downloadData;
        // The return value is not needed, since install has already set the step and shown the
        // message for each outcome.
        co_await install(image, kCloudOperation);
    } catch (const FirmwareUpdateException& e) {
        // A change of device is not reported as a failure, so the code CANCELLED ends the flow
        // without a message.
        if (e.code() != QLatin1String("CANCELLED"))
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCWarning(lcCtrl).noquote() << "cloud firmware installation failed:" << exceptionText(failure);
        firmwareFailure(releaseServiceMessage(failure));
    }
    // Reached after success, failure and cancellation alike, because the handlers above only
    // record the exception. The overlay is therefore closed and the window released on each of
    // these paths.
    _installing = false;
    hideOverlay();
    // The downloaded file is deleted only after the installation has ended, and only if
    // preparation got far enough to produce one.
    if (prepared && _updates)
        _updates->deletePreparedFile(*prepared);
    notify();
}

QCoro::Task<bool> CtrlFirmwareFlow::install(DownloadData image, QString operation)
{
    _installing = true;
    _progress = 0;
    beginOverlay(tr2("Download", "下载"));
    notify();
    // An earlier job still holding a cancel callback is stopped before the next one is handed to
    // the model.
    if (_cancelInstall)
        std::exchange(_cancelInstall, {})();
    auto handle = _bms.setBmsDownloadFile(image, operation);
    // Identifies this run. Updates and the outcome are applied only while the number is still the
    // latest, so a replaced job cannot change the display.
    const int generation = ++_installGeneration;
    _cancelInstall = [handle] { handle.cancel(); };
    using Stream = TaskUpdateStream<BmsDownloadState>;
    auto subscription = std::make_shared<Stream::Subscription>(handle.updates().subscribe(
        [this, generation](const TaskUpdate<BmsDownloadState>& update) {
            if (update.data && generation == _installGeneration)
                bmsDownloadOnlisten(*update.data);
        }));
    _installSubscription = subscription;
    const auto outcome = co_await handle.outcome();
    if (generation != _installGeneration)
        co_return false; // a later installation replaced this one
    subscription->cancel();
    _installSubscription.reset();
    // Dropped once the task is over, so a later dispose does not try to cancel a finished job.
    _cancelInstall = {};
    _installing = false;
    if (outcome.succeeded()) {
        // The final result takes the same path as the running updates, so the closing state is
        // shown through one routine.
        bmsDownloadOnlisten(*outcome.result);
    } else if (outcome.isCancelled()) {
        _step = FirmwareStep::cancelled;
        _failureReason = {};
        hideOverlay();
        showMessage(tr2("Cancel", "取消"), AppFeedbackTone::warning);
    } else {
        qCWarning(lcCtrl).noquote() << "firmware installation failed:" << outcome.failure->toString();
        // Progress is set to 0 and the cause is derived from the failure code; codes without a
        // known text give an error message with no cause.
        bmsDownloadOnlisten(BmsDownloadState{UpdateStep::error, 0}, installFailureText(*outcome.failure, image));
    }
    notify();
    co_return outcome.succeeded();
}

void CtrlFirmwareFlow::bmsDownloadOnlisten(const BmsDownloadState& state, std::function<QString()> cause)
{
    // The task reports percent, the display uses a fraction: 45 becomes 0.45, and 130 is limited
    // to 1.
    _progress = std::clamp(state.progress / 100.0, 0.0, 1.0);
    _step = stepOf(state.updateStep);
    const QString text = stepText();
    _failureReason = {};
    switch (state.updateStep) {
    case UpdateStep::init:
        // After a start through install the window is normally frozen already, so the overlay is
        // begun here only if it is not.
        if (!_windowFrozen)
            beginOverlay(text);
        showOverlay(text, 0);
        break;
    case UpdateStep::downloadBle:
    case UpdateStep::eraseMcu:
    case UpdateStep::downloadMcu:
        showOverlay(text, _progress);
        break;
    case UpdateStep::success:
        // Shows a full bar on success, whatever percentage came with the final state.
        _progress = 1;
        showOverlay(text, 1);
        hideOverlay();
        showMessage(text, AppFeedbackTone::success);
        break;
    case UpdateStep::error:
        // Stored before the message is built, because failureReason() reads it back for both the
        // message and the card.
        _failureReason = std::move(cause);
        showOverlay(text, 0);
        hideOverlay();
        showMessage(UserFeedback::withCause(text, failureReason()), AppFeedbackTone::danger);
        break;
    default:
        // Waiting, checking and BLE erase steps show their caption with an empty bar.
        showOverlay(text, 0);
        break;
    }
    notify();
}

// Ends an attempt that failed outside the BMS task, such as a download error. The installing flag
// is cleared before observers are notified, so they see that a new attempt is possible.
void CtrlFirmwareFlow::firmwareFailure(LocalText cause)
{
    _installing = false;
    _progress = 0;
    _step = FirmwareStep::updateFailed;
    _failureReason = std::move(cause);
    hideOverlay();
    showMessage(UserFeedback::withCause(tr2("Firmware upgrade failed", "固件升级失败"), failureReason()),
                AppFeedbackTone::danger);
    notify();
}

// ---- overlay and window ----------------------------------------------------------------

void CtrlFirmwareFlow::beginOverlay(const QString& caption)
{
    // A cloud installation comes here twice, for the download and for the flashing, and the flag
    // keeps the window from being frozen again. Without a main window the flag stays false, so
    // hideOverlay has nothing to undo.
    if (!_windowFrozen && WindowCtrl::mainWindow()) {
        _windowFrozen = true;
        fireAndForget(WindowCtrl::freezeSize(), "freeze the window during firmware installation");
    }
    showOverlay(caption, 0);
}

void CtrlFirmwareFlow::showOverlay(const QString& caption, double fraction)
{
    // The context widget may be absent; the installation then goes on without visible progress.
    if (!_context)
        return;
    UserFeedback::showProgress(_context, caption, std::clamp(fraction, 0.0, 1.0));
}

void CtrlFirmwareFlow::hideOverlay()
{
    UserFeedback::hideProgress(_context);
    // Several paths may hide the overlay in turn, for example a success update followed by the end
    // of cloudInstall. Clearing the flag first makes the window unfreeze once per freeze.
    if (_windowFrozen) {
        _windowFrozen = false;
        if (WindowCtrl::mainWindow())
            fireAndForget(WindowCtrl::unfreezeSize(), "unfreeze the window after firmware installation");
    }
}
