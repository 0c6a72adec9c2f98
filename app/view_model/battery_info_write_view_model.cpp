#include "view_model/battery_info_write_view_model.h"

#include <algorithm>

#include <QDebug>

#include "core/json.h"
#include "core/key_value_store.h"
#include "core/required.h"
#include "model/bms_model/battery_scan_rule_exception.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/task/future_value.h"

namespace {
constexpr std::array<BatteryInfoWriteField, BatteryInfoWriteViewModel::kFieldCount> kAllFields = {
    BatteryInfoWriteField::manufacturer,        BatteryInfoWriteField::batteryModel,
    BatteryInfoWriteField::productionTime,      BatteryInfoWriteField::bmsModel,
    BatteryInfoWriteField::productionLotNumber, BatteryInfoWriteField::batterySerial,
};

std::size_t indexOf(BatteryInfoWriteField field) { return static_cast<std::size_t>(field); }

bool supportedCharacters(const QString& value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
            u == '_' || u == ':' || u == '/' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// The field of a BatteryInfo that a write field prefills from.
const QString& infoText(const BatteryInfo& info, BatteryInfoWriteField field)
{
    switch (field) {
    case BatteryInfoWriteField::manufacturer: return info.manufacturer;
    case BatteryInfoWriteField::batteryModel: return info.batteryModel;
    case BatteryInfoWriteField::productionTime: return info.productionTime;
    case BatteryInfoWriteField::bmsModel: return info.bmsModel;
    case BatteryInfoWriteField::productionLotNumber: return info.productionLotNumber;
    case BatteryInfoWriteField::batterySerial: return info.batterySerial;
    }
    return info.bmsModel;
}
} // namespace

BatteryInfoWriteViewModel::BatteryInfoWriteViewModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), _c(std::move(collaborators))
{
    required(_c.store, "store");
    if (!_c.parser)
        _c.parser = std::make_shared<const BatteryScanRuleParser>();
}

BatteryInfoWriteViewModel::~BatteryInfoWriteViewModel()
{
    *_alive = false;
    dispose();
}

BatteryInfoWriteViewModel& BatteryInfoWriteViewModel::instance()
{
    static auto* model = new BatteryInfoWriteViewModel(Collaborators{
        .writer = [](BatteryInfoWriteRequest request) { return BmsModel::instance().setBatteryInfo(std::move(request)); },
        .running = [] { return BmsModel::instance().isRunning(); },
        .currentBatteryInfo = [] { return BmsModel::instance().currentBatteryInfo(); },
        .dynamicData =
            [](QObject* receiver, std::function<void(const DynamicData&)> handler) {
                return QObject::connect(&BmsModel::instance(), &BmsModel::dynamicDataStream, receiver,
                                        std::move(handler));
            },
        .batteryInfo =
            [](QObject* receiver, std::function<void(const BatteryInfo&)> handler) {
                return QObject::connect(&BmsModel::instance(), &BmsModel::batteryInfoStream, receiver,
                                        std::move(handler));
            },
        .store = &KeyValueStore::instance(),
        .parser = nullptr,
    });
    return *model;
}

KeyValueStore& BatteryInfoWriteViewModel::store() const { return *_c.store; }

SharedFuture<bool> BatteryInfoWriteViewModel::init()
{
    if (!_initFuture) {
        _initFuture.emplace();
        _initialize();
        _initFuture->complete(true);
    }
    return *_initFuture;
}

void BatteryInfoWriteViewModel::_initialize()
{
    try {
        if (const std::optional<QString> stored = store().getString(kRulesKey)) {
            const Json json = parseJsonOrDiscard(*stored);
            if (json.is_object()) {
                for (BatteryInfoWriteField field : kAllFields) {
                    const auto it = json.find(toStd(batteryInfoWriteFieldName(field)));
                    if (it != json.end() && it->is_string())
                        _rules[indexOf(field)] = fromStd(it->get<std::string>());
                }
            }
        }
        _autoWrite = store().getBool(kAutoWriteKey).value_or(false);
    } catch (const std::exception& error) {
        qDebug().noquote() << "Battery write preferences could not be read:" << error.what();
    }
    if (_c.currentBatteryInfo)
        if (const std::optional<BatteryInfo> info = _c.currentBatteryInfo())
            _prefill(*info);
    ++_rulesRevision;
    if (!_dynamicSubscription && _c.dynamicData)
        _dynamicSubscription = _c.dynamicData(this, [this](const DynamicData& data) { _onDynamicData(data); });
    if (!_batteryInfoSubscription && _c.batteryInfo)
        _batteryInfoSubscription = _c.batteryInfo(this, [this](const BatteryInfo& info) { _onBatteryInfo(info); });
    _initialized = true;
    Q_EMIT changed();
}

bool BatteryInfoWriteViewModel::isBusy() const
{
    switch (_status) {
    case BatteryInfoWriteStatus::parsing:
    case BatteryInfoWriteStatus::queued:
    case BatteryInfoWriteStatus::writing:
    case BatteryInfoWriteStatus::verifying:
        return true;
    default:
        return false;
    }
}

bool BatteryInfoWriteViewModel::connected() const { return _c.running && _c.running(); }

QString BatteryInfoWriteViewModel::valueFor(BatteryInfoWriteField field) const { return _values[indexOf(field)]; }
QString BatteryInfoWriteViewModel::ruleFor(BatteryInfoWriteField field) const { return _rules[indexOf(field)]; }

std::optional<QString> BatteryInfoWriteViewModel::errorFor(BatteryInfoWriteField field) const
{
    const auto it = _errors.find(field);
    if (it == _errors.end())
        return std::nullopt;
    return it->second;
}

QList<BatteryInfoWriteField> BatteryInfoWriteViewModel::activeFields() const
{
    QList<BatteryInfoWriteField> fields{BatteryInfoWriteField::bmsModel, BatteryInfoWriteField::manufacturer,
                                        BatteryInfoWriteField::batteryModel, BatteryInfoWriteField::productionTime};
    if (_supportsExtendedInfo)
        fields << BatteryInfoWriteField::productionLotNumber << BatteryInfoWriteField::batterySerial;
    return fields;
}

int BatteryInfoWriteViewModel::byteLimit(BatteryInfoWriteField field)
{
    return field == BatteryInfoWriteField::productionTime ? 8 : 24;
}

void BatteryInfoWriteViewModel::_prefill(const BatteryInfo& info)
{
    for (BatteryInfoWriteField field : kAllFields) {
        const QString& text = infoText(info, field);
        _values[indexOf(field)] = text == QLatin1String("-") ? QString() : text;
    }
    ++_valuesRevision;
}

void BatteryInfoWriteViewModel::_onBatteryInfo(const BatteryInfo& info)
{
    if (isBusy() || _edited)
        return;
    _prefill(info);
    Q_EMIT changed();
}

void BatteryInfoWriteViewModel::_onDynamicData(const DynamicData& data)
{
    const QString serial = data.serial.trimmed().toUpper();
    if (!_serial.isEmpty() && serial != _serial) {
        // Another device: nothing prepared for the last one carries over.
        if (_running)
            _running->cancel();
        ++_deviceGeneration;
        _values.fill(QString());
        _errors.clear();
        _edited = false;
        _status = BatteryInfoWriteStatus::idle;
        _progress.reset();
        _failureCode.reset();
        _failureMessage.reset();
        ++_valuesRevision;
    }
    _serial = serial;
    _supportsExtendedInfo = data.version.hasBatteryInfo;
    Q_EMIT changed();
}

void BatteryInfoWriteViewModel::setValue(BatteryInfoWriteField field, const QString& text)
{
    _values[indexOf(field)] = text;
    _edited = true;
    if (_errors.erase(field) > 0)
        Q_EMIT changed();
}

void BatteryInfoWriteViewModel::setRule(BatteryInfoWriteField field, const QString& text)
{
    _rules[indexOf(field)] = text;
    // A burst of typing is stored once.
    _rulesSave = Clock::instance().schedule(Millis(kRulesSaveDelayMs), [this] { _storeRules(); });
}

void BatteryInfoWriteViewModel::clearRules()
{
    _rulesSave.cancel();
    _rules.fill(QString());
    ++_rulesRevision;
    _storeRules();
    Q_EMIT changed();
}

void BatteryInfoWriteViewModel::_storeRules()
{
    Json json = Json::object();
    for (BatteryInfoWriteField field : kAllFields)
        json[toStd(batteryInfoWriteFieldName(field))] = toStd(_rules[indexOf(field)]);
    try {
        store().setString(kRulesKey, fromStd(json.dump()));
    } catch (const std::exception& error) {
        qDebug().noquote() << "Battery scan rules could not be stored:" << error.what();
    }
}

QCoro::Task<void> BatteryInfoWriteViewModel::setAutoWrite(bool enabled)
{
    _autoWrite = enabled;
    Q_EMIT changed();
    try {
        store().setBool(kAutoWriteKey, enabled);
    } catch (const std::exception& error) {
        qDebug().noquote() << "Battery auto-write setting could not be stored:" << error.what();
    }
    co_return;
}

bool BatteryInfoWriteViewModel::_validateValues(bool clearExisting)
{
    if (clearExisting)
        _errors.clear();
    for (BatteryInfoWriteField field : activeFields()) {
        const QString& value = _values[indexOf(field)];
        if (!supportedCharacters(value)) {
            _errors.try_emplace(field, QStringLiteral("Unsupported character"));
        } else if (value.size() > byteLimit(field)) {
            _errors.try_emplace(field, QStringLiteral("Maximum %1 bytes").arg(byteLimit(field)));
        }
    }
    return _errors.empty();
}

void BatteryInfoWriteViewModel::_fail(const QString& code, const QString& message)
{
    _status = BatteryInfoWriteStatus::failed;
    _failureCode = code;
    _failureMessage = message;
    Q_EMIT changed();
}

QCoro::Task<bool> BatteryInfoWriteViewModel::processScan(QString text)
{
    if (_disposed || isBusy())
        co_return false;
    // A scanner's Enter ends the text; nothing else is trimmed.
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))))
        text.chop(1);
    if (text.isEmpty())
        co_return false;

    _lastScan = text;
    _failureCode.reset();
    _failureMessage.reset();
    _errors.clear();
    _status = BatteryInfoWriteStatus::parsing;
    Q_EMIT changed();

    // The values of this scan are gathered apart and applied together, by the rules as they
    // were when it came: nothing that lands while a rule runs can mix into them.
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<const BatteryScanRuleParser> parser = _c.parser;
    const std::array<QString, kFieldCount> rules = _rules;
    const int generation = _deviceGeneration;
    std::array<bool, kFieldCount> parsed{};
    std::array<QString, kFieldCount> values;
    std::map<BatteryInfoWriteField, QString> ruleErrors;
    // The active fields are looked up anew after every rule: live data that first tells of
    // the extended fields while the rules run gets those parsed too, so that the write never
    // takes values the BMS held in their place.
    while (true) {
        const QList<BatteryInfoWriteField> active = activeFields();
        const auto next = std::find_if(active.begin(), active.end(),
                                       [&parsed](BatteryInfoWriteField f) { return !parsed[indexOf(f)]; });
        if (next == active.end())
            break;
        const BatteryInfoWriteField field = *next;
        parsed[indexOf(field)] = true;
        const QString rule = rules[indexOf(field)];
        if (rule.isEmpty())
            continue;
        std::optional<QString> value;
        QString error;
        try {
            value = co_await parser->extract(rule, text);
        } catch (const BatteryScanRuleException& failure) {
            error = failure.message();
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        // A device change meanwhile cleared everything: this scan is not for the new device.
        if (!*alive || _disposed || generation != _deviceGeneration)
            co_return false;
        if (value)
            values[indexOf(field)] = *value;
        else
            ruleErrors[field] = error;
    }
    // A field whose rule failed stays empty; a field without a rule keeps its value.
    for (BatteryInfoWriteField field : kAllFields)
        if (parsed[indexOf(field)] && !rules[indexOf(field)].isEmpty())
            _values[indexOf(field)] = values[indexOf(field)];
    _errors = std::move(ruleErrors);

    _edited = true;
    ++_valuesRevision;
    if (_validateValues(false)) {
        _status = BatteryInfoWriteStatus::ready;
        Q_EMIT changed();
        if (_autoWrite) {
            const bool written = co_await write(true);
            co_return written;
        }
        co_return true;
    }
    _fail(QStringLiteral("batteryInfo.scan.parse"), QStringLiteral("One or more scan rules failed"));
    co_return false;
}

QCoro::Task<bool> BatteryInfoWriteViewModel::write(bool autoTriggered)
{
    if (_disposed || isBusy())
        co_return false;
    if (!_validateValues()) {
        _fail(QStringLiteral("batteryInfo.input.invalid"), QStringLiteral("Battery information contains invalid values"));
        co_return false;
    }
    if (!connected() || _serial.isEmpty()) {
        _fail(QStringLiteral("batteryInfo.device.notConnected"), QStringLiteral("No connected BMS device"));
        co_return false;
    }
    const QString serial = _serial;
    const QString scan = _lastScan;
    const QString key = serial + QChar(u'\0') + scan;
    if (autoTriggered && _writtenScans.contains(key)) {
        _fail(QStringLiteral("batteryInfo.write.duplicate"),
              QStringLiteral("This scan was already written to the current device"));
        co_return false;
    }

    BatteryInfoWriteRequest request;
    request.bmsModel = valueFor(BatteryInfoWriteField::bmsModel);
    request.manufacturer = valueFor(BatteryInfoWriteField::manufacturer);
    request.batteryModel = valueFor(BatteryInfoWriteField::batteryModel);
    request.productionTime = valueFor(BatteryInfoWriteField::productionTime);
    request.productionLotNumber = valueFor(BatteryInfoWriteField::productionLotNumber);
    request.batterySerial = valueFor(BatteryInfoWriteField::batterySerial);
    request.supportsExtendedInfo = _supportsExtendedInfo;

    const WriteHandle handle = _c.writer(std::move(request));
    const SharedFuture<WriteHandle::Outcome> future = handle.outcome();
    _running = handle;
    _status = BatteryInfoWriteStatus::queued;
    _progress.reset();
    _failureCode.reset();
    _failureMessage.reset();
    const std::shared_ptr<bool> alive = _alive;
    const auto isCurrent = [this, future] { return _running && _running->outcome() == future; };
    auto updates = handle.updates().subscribe([this, alive, isCurrent](const TaskUpdate<BatteryInfoWriteProgress>& update) {
        if (!*alive || !update.data || !isCurrent())
            return;
        _progress = *update.data;
        _status = update.data->phase == BatteryInfoWritePhase::verifying ? BatteryInfoWriteStatus::verifying
                                                                        : BatteryInfoWriteStatus::writing;
        Q_EMIT changed();
    });
    Q_EMIT changed();

    const WriteHandle::Outcome outcome = co_await futureValue(future);
    if (!*alive)
        co_return false;
    updates.cancel();
    // After a device change a newer write may have started; it owns the status then.
    const bool current = isCurrent();
    if (current)
        _running.reset();
    const bool sameDevice = serial == _serial;

    if (outcome.succeeded() && sameDevice) {
        _writtenScans.insert(key);
        if (current) {
            _status = BatteryInfoWriteStatus::succeeded;
            _progress.reset();
            _edited = false;
        }
        _addHistory(serial, scan, true);
        Q_EMIT changed();
        co_return true;
    }
    if (current) {
        _status = BatteryInfoWriteStatus::failed;
        _progress.reset();
        if (!sameDevice) {
            _failureCode = QStringLiteral("batteryInfo.device.changed");
            _failureMessage = QStringLiteral("The connected device changed during the write");
        } else if (outcome.failure) {
            _failureCode = outcome.failure->code();
            _failureMessage = outcome.failure->message();
        } else {
            _failureCode = QStringLiteral("batteryInfo.write.cancelled");
            _failureMessage = QStringLiteral("Battery information write was cancelled");
        }
    }
    _addHistory(serial, scan, false);
    Q_EMIT changed();
    co_return false;
}

void BatteryInfoWriteViewModel::_addHistory(const QString& serial, const QString& scan, bool succeeded)
{
    _history.prepend({Clock::instance().nowUtc().toLocalTime(), serial, scan, succeeded});
    while (_history.size() > kHistoryLimit)
        _history.removeLast();
}

void BatteryInfoWriteViewModel::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _rulesSave.cancel();
    QObject::disconnect(_dynamicSubscription);
    QObject::disconnect(_batteryInfoSubscription);
    if (_running)
        _running->cancel();
}
