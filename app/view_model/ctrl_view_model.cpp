/*
 * Turns the typed values and button presses of the control screen into device commands, and their
 * outcomes into messages for the user. A command runs as a coroutine: it checks its input where it
 * has any, notes whether a BMS is attached, submits to the device model, then awaits the handle's
 * outcome and reports it. Refused input ends the command before anything is submitted. The
 * firmware flow is built from the same dependencies, is started and disposed of through this
 * object, and has its change signal passed on.
 */
#include "view_model/ctrl_view_model.h"

#include <QWidget>

#include "appwrite/user_permissions.h"
#include "core/clock.h"
#include "firmware_update/firmware_update_service.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/download_file_model.h"
#include "view_model/menu_view_model.h"
#include "view_model/user_feedback.h"

CtrlViewModel& CtrlViewModel::instance()
{
    // Built on the first call and kept until the process ends: nothing deletes the object, so the
    // destructor does not run for this instance.
    static CtrlViewModel* _instance = [] {
        Dependencies d;
        d.bmsModel = &BmsModel::instance();
        d.permissions = &UserPermissions::instance();
        d.packages = &DownloadFileModel::instance();
        d.updates = FirmwareUpdateService::fromSettings();
        // Asked anew at each call, so the flow gets the transport selected at that moment; no
        // selection gives an empty string.
        d.selectedTransport = [] { return MenuViewModel::instance().communicationType().value_or(QString()); };
        return new CtrlViewModel(std::move(d));
    }();
    return *_instance;
}

CtrlViewModel::CtrlViewModel(Dependencies d, QObject* parent)
    : QObject(parent), _bms(*d.bmsModel), _firmware(std::move(d))
{
    connect(&_firmware, &CtrlFirmwareFlow::changed, this, &CtrlViewModel::changed);
}

CtrlViewModel::~CtrlViewModel() { dispose(); }

void CtrlViewModel::init(QWidget* context)
{
    _context = context;
    _firmware.init(context);
}

void CtrlViewModel::dispose() { _firmware.dispose(); }

void CtrlViewModel::showMessage(const QString& text, AppFeedbackTone tone)
{
    // The QPointer turns null when the widget is destroyed, which can happen while a command still
    // awaits its outcome; the message is then dropped.
    if (_context)
        UserFeedback::message(_context, text, tone);
}

// ---- device commands ----------------------------------------------------------------

void CtrlViewModel::showNotAttached()
{
    showMessage(UserFeedback::withCause(tr2("Error", "错误"), tr2("No BMS is connected", "未连接 BMS")),
                AppFeedbackTone::danger);
}

void CtrlViewModel::showPlainResult(bool succeeded, bool attached)
{
    if (succeeded)
        showMessage(tr2("Operation successful", "操作成功"), AppFeedbackTone::success);
    else if (!attached)
        showNotAttached();
    else
        showMessage(tr2("Error", "错误"), AppFeedbackTone::danger);
}

// The handle is taken by value so that it lives in the coroutine's own frame across the await.
template<typename Handle>
QCoro::Task<void> CtrlViewModel::reportPlain(Handle handle, bool attached)
{
    const auto outcome = co_await handle.outcome();
    showPlainResult(outcome.succeeded(), attached);
}

template<typename Handle>
QCoro::Task<void> CtrlViewModel::reportRestart(Handle handle, bool attached)
{
    const auto outcome = co_await handle.outcome();
    // Tested before the plain result, which would show this failure as a bare "Error" without
    // telling the user to reconnect.
    if (outcome.failure && outcome.failure->code().endsWith(QLatin1String(".reconnect")))
        showMessage(tr2("Unable to restore communication after the operation. Reconnect the BMS.",
                        "操作后未能恢复通讯，请重新连接 BMS。"),
                    AppFeedbackTone::danger);
    else
        showPlainResult(outcome.succeeded(), attached);
}

QCoro::Task<void> CtrlViewModel::setBmsReset()
{
    // Read before submitting: a restart can drop the connection, and a later reading could then
    // blame a missing BMS for some other failure.
    const bool attached = _bms.isRunning();
    auto handle = _bms.setBmsReset();
    co_await reportRestart(std::move(handle), attached);
}

QCoro::Task<void> CtrlViewModel::setBmsFactoryReset()
{
    const bool attached = _bms.isRunning();
    auto handle = _bms.setBmsFactoryReset(QStringLiteral("ctrl.factoryReset"));
    co_await reportRestart(std::move(handle), attached);
}

QCoro::Task<void> CtrlViewModel::setBmsSerial()
{
    const QString prefix = _serialPrefix.trimmed();
    bool ok = false;
    const qulonglong number = _serialNumber.toULongLong(&ok, 10);
    QString cause;
    // The first check that fails names the cause. The prefix is measured in UTF-8 bytes, not
    // characters: six Chinese characters of three bytes each make 18 and are refused. 4294967296
    // parses, the type having 64 bits, but fails the 32-bit limit.
    if (prefix.isEmpty())
        cause = tr2("The serial number's prefix is empty", "序列号前缀为空");
    else if (prefix.toUtf8().size() > 16)
        cause = tr2("The serial number's prefix is longer than 16 bytes", "序列号前缀超过 16 字节");
    else if (_serialNumber.trimmed().isEmpty())
        cause = tr2("The serial number is empty", "序列号为空");
    else if (!ok || number > 4294967295ull)
        cause = tr2("The serial number must be a whole number from 0 to 4294967295", "序列号必须是 0 到 4294967295 之间的整数");
    if (!cause.isEmpty()) {
        showMessage(UserFeedback::withCause(tr2("Operation failed", "操作失败"), cause), AppFeedbackTone::danger);
        co_return;
    }
    const bool attached = _bms.isRunning();
    auto handle = _bms.setBmsSerial(prefix, static_cast<qint64>(number));
    co_await reportPlain(std::move(handle), attached);
}

QCoro::Task<void> CtrlViewModel::setBmsTimeCalibration()
{
    const QDateTime now = Clock::instance().nowUtc().toLocalTime();
    const bool attached = _bms.isRunning();
    auto handle = _bms.setBmsTimeCalibration(now, QStringLiteral("ctrl.timeCalibration"));
    const auto outcome = co_await handle.outcome();
    if (outcome.succeeded()) {
        // Shows the time carried by the outcome rather than the one submitted above.
        _lastCalibratedTime = outcome.result->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        showMessage(tr2("Operation successful", "操作成功"), AppFeedbackTone::success);
        notify();
    } else if (!attached) {
        // Nothing was sent: a press that does nothing visible would look like a dead button.
        showNotAttached();
    } else if (outcome.isFailed()) {
        // An outcome that is neither a success nor a failure stays silent while a BMS is attached.
        showMessage(tr2("Error", "错误"), AppFeedbackTone::danger);
    }
}

QCoro::Task<void> CtrlViewModel::setBmsCurrentCalibration()
{
    bool ok = false;
    const int milliamperes = _currentCalibration.trimmed().toInt(&ok, 10);
    // 999 is refused and 1000 passes. The limit also keeps out 0, which setBmsCurrentOffset
    // submits through the same model call.
    if (!ok || milliamperes < 1000) {
        showMessage(UserFeedback::withCause(tr2("Operation failed", "操作失败"),
                                            tr2("The calibration current must be a whole number of at least 1000 mA",
                                                "校准电流必须是不小于 1000 mA 的整数")),
                    AppFeedbackTone::danger);
        co_return;
    }
    const bool attached = _bms.isRunning();
    auto handle = _bms.setBmsCurrentCalibration(milliamperes, QStringLiteral("ctrl.currentCalibration"));
    co_await reportPlain(std::move(handle), attached);
}

QCoro::Task<void> CtrlViewModel::setBmsCurrentOffset()
{
    const bool attached = _bms.isRunning();
    auto handle = _bms.setBmsCurrentCalibration(0, QStringLiteral("ctrl.currentOffset"));
    co_await reportPlain(std::move(handle), attached);
}
