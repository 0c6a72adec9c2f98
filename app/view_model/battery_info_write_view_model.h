#pragma once
// The production station's model: a scanned label is split by one rule per field into the
// battery identity texts, which are validated, written to the connected BMS and read back
// by the battery-information write task; every write attempt joins the batch history.
// Rules and the auto-write switch are stored ("bms.battery_info_write.rules.v1",
// "bms.battery_info_write.auto_write.v1").
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/shared_future.h"
#include "model/bms_model/battery_info.h"
#include "model/bms_model/battery_scan_rule_parser.h"
#include "model/bms_model/dynamic_data.h"
#include "model/bms_model/task/battery_info_write_progress.h"
#include "model/bms_model/task/battery_info_write_request.h"
#include "model/bms_model/task/battery_info_write_result.h"
#include "model/bms_model/task/task_handle.h"
#include "view_model/battery_info_write_history_entry.h"
#include "view_model/battery_info_write_status.h"

class KeyValueStore;

class BatteryInfoWriteViewModel : public QObject {
    Q_OBJECT
public:
    using WriteHandle = TaskHandle<BatteryInfoWriteResult, BatteryInfoWriteProgress>;
    static constexpr int kFieldCount = 6;
    static constexpr int kHistoryLimit = 20;
    static constexpr int kRulesSaveDelayMs = 350;
    static inline const QString kRulesKey = QStringLiteral("bms.battery_info_write.rules.v1");
    static inline const QString kAutoWriteKey = QStringLiteral("bms.battery_info_write.auto_write.v1");

    // What the model works with; the process passes the device model's, tests their own.
    struct Collaborators {
        std::function<WriteHandle(BatteryInfoWriteRequest)> writer;
        std::function<bool()> running;
        std::function<std::optional<BatteryInfo>()> currentBatteryInfo;
        std::function<QMetaObject::Connection(QObject*, std::function<void(const DynamicData&)>)> dynamicData;
        std::function<QMetaObject::Connection(QObject*, std::function<void(const BatteryInfo&)>)> batteryInfo;
        KeyValueStore* store = nullptr;  // required
        std::shared_ptr<const BatteryScanRuleParser> parser; // none: the default parser
    };

    explicit BatteryInfoWriteViewModel(Collaborators collaborators, QObject* parent = nullptr);
    ~BatteryInfoWriteViewModel() override;

    static BatteryInfoWriteViewModel& instance();

    // The one initialisation: every call gives the same future.
    SharedFuture<bool> init();

    bool isBusy() const;
    bool connected() const;
    QList<BatteryInfoWriteHistoryEntry> history() const { return _history; }
    BatteryInfoWriteStatus status() const { return _status; }
    const std::optional<BatteryInfoWriteProgress>& progress() const { return _progress; }
    const QString& serial() const { return _serial; }
    const QString& lastScan() const { return _lastScan; }
    const std::optional<QString>& failureCode() const { return _failureCode; }
    const std::optional<QString>& failureMessage() const { return _failureMessage; }
    const std::array<QString, kFieldCount>& rules() const { return _rules; }
    const std::array<QString, kFieldCount>& values() const { return _values; }
    const std::map<BatteryInfoWriteField, QString>& errors() const { return _errors; }
    bool supportsExtendedInfo() const { return _supportsExtendedInfo; }
    bool autoWrite() const { return _autoWrite; }
    bool initialized() const { return _initialized; }
    bool edited() const { return _edited; }
    int valuesRevision() const { return _valuesRevision; }
    int rulesRevision() const { return _rulesRevision; }

    QString valueFor(BatteryInfoWriteField field) const;
    QString ruleFor(BatteryInfoWriteField field) const;
    std::optional<QString> errorFor(BatteryInfoWriteField field) const;
    // bmsModel, manufacturer, batteryModel, productionTime[, productionLotNumber, batterySerial].
    QList<BatteryInfoWriteField> activeFields() const;
    // The most a field may hold, in ASCII bytes: 8 for the production time, else 24.
    static int byteLimit(BatteryInfoWriteField field);

    void setValue(BatteryInfoWriteField field, const QString& text);
    void setRule(BatteryInfoWriteField field, const QString& text);
    void clearRules();
    QCoro::Task<void> setAutoWrite(bool enabled);
    QCoro::Task<bool> processScan(QString text);
    QCoro::Task<bool> write(bool autoTriggered = false);
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void _initialize();
    void _prefill(const BatteryInfo& info);
    void _onBatteryInfo(const BatteryInfo& info);
    void _onDynamicData(const DynamicData& data);
    bool _validateValues(bool clearExisting = true);
    void _fail(const QString& code, const QString& message);
    void _addHistory(const QString& serial, const QString& scan, bool succeeded);
    void _storeRules();
    KeyValueStore& store() const;

    Collaborators _c;
    std::array<QString, kFieldCount> _rules;
    std::array<QString, kFieldCount> _values;
    std::map<BatteryInfoWriteField, QString> _errors;
    BatteryInfoWriteStatus _status = BatteryInfoWriteStatus::idle;
    std::optional<BatteryInfoWriteProgress> _progress;
    QString _serial;
    QString _lastScan;
    std::optional<QString> _failureCode;
    std::optional<QString> _failureMessage;
    bool _supportsExtendedInfo = false;
    bool _autoWrite = false;
    bool _initialized = false;
    bool _edited = false;
    bool _disposed = false;
    int _valuesRevision = 0;
    int _rulesRevision = 0;
    int _deviceGeneration = 0; // raised on every device change
    QSet<QString> _writtenScans;
    QList<BatteryInfoWriteHistoryEntry> _history;
    std::optional<WriteHandle> _running;
    QMetaObject::Connection _dynamicSubscription;
    QMetaObject::Connection _batteryInfoSubscription;
    TimerHandle _rulesSave;
    std::optional<SharedFuture<bool>> _initFuture;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
