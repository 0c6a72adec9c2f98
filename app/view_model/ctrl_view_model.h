#pragma once
// The state behind the control screen: the six device commands (reset, factory reset,
// serial number, time calibration, current calibration and offset), each checked,
// submitted to the device model and reported with a snack bar; the firmware installation
// is its CtrlFirmwareFlow. One instance per process.
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "view_model/ctrl_firmware_flow.h"

class BmsModel;
class QWidget;

class CtrlViewModel : public QObject {
    Q_OBJECT
public:
    // The firmware flow's collaborators; the commands use its device model.
    using Dependencies = CtrlFirmwareFlow::Dependencies;

    static CtrlViewModel& instance();
    explicit CtrlViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~CtrlViewModel() override;

    // Records where feedback goes, for the commands and the firmware flow. The latest call wins.
    void init(QWidget* context);
    void dispose();

    void bmsSerialPrefixChanged(const QString& text) { _serialPrefix = text; }
    void bmsSerialNumberChanged(const QString& text) { _serialNumber = text; }
    void bmsCurrentCalibrationChanged(const QString& text) { _currentCalibration = text; }
    QCoro::Task<void> setBmsReset();
    QCoro::Task<void> setBmsFactoryReset();
    QCoro::Task<void> setBmsSerial();
    QCoro::Task<void> setBmsTimeCalibration();
    QCoro::Task<void> setBmsCurrentCalibration();
    QCoro::Task<void> setBmsCurrentOffset();

    const QString& serialPrefix() const { return _serialPrefix; }
    const QString& serialNumber() const { return _serialNumber; }
    const QString& currentCalibration() const { return _currentCalibration; }
    const QString& lastCalibratedTime() const { return _lastCalibratedTime; }

    CtrlFirmwareFlow& firmware() { return _firmware; }
    const CtrlFirmwareFlow& firmware() const { return _firmware; }

Q_SIGNALS:
    // The commands' state or the firmware flow's changed.
    void changed();

private:
    void notify() { Q_EMIT changed(); }
    void showMessage(const QString& text, AppFeedbackTone tone);
    // attached: whether a BMS was attached when the command was pressed; without one the
    // device model sends nothing and the message says why.
    template<typename Handle>
    QCoro::Task<void> reportPlain(Handle handle, bool attached);
    template<typename Handle>
    QCoro::Task<void> reportRestart(Handle handle, bool attached);
    void showPlainResult(bool succeeded, bool attached);
    void showNotAttached();

    BmsModel& _bms;
    CtrlFirmwareFlow _firmware;

    QPointer<QWidget> _context;
    QString _serialPrefix = QStringLiteral("ZWB");
    QString _serialNumber;
    QString _currentCalibration = QStringLiteral("5000");
    QString _lastCalibratedTime;
};
