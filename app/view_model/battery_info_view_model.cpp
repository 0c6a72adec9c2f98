#include "view_model/battery_info_view_model.h"

#include <algorithm>
#include <cmath>

#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"

namespace {
QString orDash(const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; }

QString counter(const std::optional<DynamicData>& data, std::int64_t BaseInfo::*field)
{
    if (!data)
        return QStringLiteral("-");
    const std::int64_t value = data->baseInfo.*field;
    return BaseInfo::isReported(value) ? QString::number(value) : QStringLiteral("-");
}

QString version(const std::optional<DynamicData>& data, QString VersionData::*name, QString VersionData::*number)
{
    if (!data)
        return QStringLiteral("-");
    const VersionData& v = data->version;
    if ((v.*name).isEmpty() && (v.*number).isEmpty())
        return QStringLiteral("-");
    return v.*name + QStringLiteral(" V") + v.*number;
}
} // namespace

BatteryInfoViewModel::BatteryInfoViewModel(Sources sources, QObject* parent)
    : QObject(parent), _sources(std::move(sources)), _liveState(_sources.liveState.now())
{
    _liveStateSubscription = _sources.liveState.connect(this, [this](LiveDataState state) {
        if (state == _liveState)
            return;
        _liveState = state;
        if (_l10n)
            Q_EMIT changed();
    });
}

std::optional<QDateTime> BatteryInfoViewModel::valuesFrom() const
{
    return _latestData ? std::optional<QDateTime>(_latestData->time) : std::nullopt;
}

BatteryInfoViewModel::~BatteryInfoViewModel() { dispose(); }

BatteryInfoViewModel& BatteryInfoViewModel::instance()
{
    static auto* model = new BatteryInfoViewModel(Sources{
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
        .currentBatteryInfo = [] { return BmsModel::instance().currentBatteryInfo(); },
        .liveState = LiveDataStateSource::of(BmsModel::instance()),
    });
    BmsModel::instance();
    return *model;
}

void BatteryInfoViewModel::init(const AppLocalizations& l10n)
{
    if (_l10n == &l10n)
        return;
    _l10n = &l10n;
    if (!_batteryInfo && _sources.currentBatteryInfo)
        _batteryInfo = _sources.currentBatteryInfo();
    _rebuildSections();
    if (!_dynamicSubscription && _sources.dynamicData)
        _dynamicSubscription = _sources.dynamicData(this, [this](const DynamicData& data) { dynamicDataOnListen(data); });
    if (!_batteryInfoSubscription && _sources.batteryInfo)
        _batteryInfoSubscription =
            _sources.batteryInfo(this, [this](const BatteryInfo& info) { batteryInfoDataOnListen(info); });
    Q_EMIT changed();
}

void BatteryInfoViewModel::dynamicDataOnListen(const DynamicData& data)
{
    const QString serial = data.serial.trimmed().toUpper();
    if (serial != _lastSerial) {
        // Another BMS: what the device model holds now (none while it reads the new one's).
        _lastSerial = serial;
        _batteryInfo = _sources.currentBatteryInfo ? _sources.currentBatteryInfo() : std::nullopt;
    }
    _latestData = data;
    publish();
}

void BatteryInfoViewModel::batteryInfoDataOnListen(const BatteryInfo& info)
{
    _batteryInfo = info;
    publish();
}

void BatteryInfoViewModel::publish()
{
    if (!_l10n)
        return;
    _rebuildSections();
    Q_EMIT changed();
}

void BatteryInfoViewModel::dispose()
{
    QObject::disconnect(_dynamicSubscription);
    QObject::disconnect(_batteryInfoSubscription);
    QObject::disconnect(_liveStateSubscription);
    _dynamicSubscription = {};
    _batteryInfoSubscription = {};
    _liveStateSubscription = {};
}

QString BatteryInfoViewModel::_formatSoh(const std::optional<DynamicData>& data)
{
    if (!data)
        return QStringLiteral("-");
    const BaseInfo& base = data->baseInfo;
    if (BaseInfo::isReported(base.sohPercent))
        return QString::number(base.sohPercent) + QStringLiteral("%");
    if (base.fullChargeCapacityMah > 0 && base.designCapacityMah > 0) {
        const double percent =
            std::clamp(double(base.fullChargeCapacityMah) / double(base.designCapacityMah) * 100.0, 0.0, 100.0);
        return QString::number(std::int64_t(std::ceil(percent))) + QStringLiteral("%");
    }
    return QStringLiteral("-");
}

QString BatteryInfoViewModel::sectionTitle(BatteryInfoSection section, const AppLocalizations& l10n)
{
    switch (section) {
    case BatteryInfoSection::deviceAndIdentity: return l10n.pick("Device & Identity", "设备与身份");
    case BatteryInfoSection::usageAndHealth: return l10n.pick("Usage & Health", "使用与健康");
    case BatteryInfoSection::packSpecifications: return l10n.pick("Pack Specifications", "电池组规格");
    }
    return {};
}

void BatteryInfoViewModel::_rebuildSections()
{
    const AppLocalizations& l = *_l10n;
    const auto& data = _latestData;
    const auto text = [this](QString BatteryInfo::*field) {
        return _batteryInfo ? orDash(*_batteryInfo.*field) : QStringLiteral("-");
    };
    const auto pack = [this](QString BatteryPackInfo::*field) {
        return _batteryInfo ? orDash(_batteryInfo->batteryPackInfo.*field) : QStringLiteral("-");
    };
    const auto row = [](QString label, QString value) { return BatteryInfoModel{std::move(label), std::move(value)}; };

    BatteryInfoSectionModel identity{BatteryInfoSection::deviceAndIdentity, {
        row(l.pick("BMS Hardware Version", "BMS硬件版本"), version(data, &VersionData::hardwareName, &VersionData::hardwareVersion)),
        row(l.pick("BMS Software Version", "BMS软件版本"), version(data, &VersionData::softwareName, &VersionData::firmwareVersion)),
        row(l.pick("BMS Model Number", "BMS具体型号"), text(&BatteryInfo::bmsModel)),
        row(l.pick("Battery Manufacturer", "电池生产厂商"), text(&BatteryInfo::manufacturer)),
        row(l.pick("Battery Model", "电池型号"), text(&BatteryInfo::batteryModel)),
        row(l.pick("Battery Production Date", "电池生产日期"), text(&BatteryInfo::productionTime)),
        row(l.pick("Battery Batch Number", "电池生产批号"), text(&BatteryInfo::productionLotNumber)),
        row(l.pick("Battery Serial Number", "电池序列号"), text(&BatteryInfo::batterySerial)),
    }};
    BatteryInfoSectionModel usage{BatteryInfoSection::usageAndHealth, {
        row(QStringLiteral("SOH"), _formatSoh(data)),
        row(l.pick("Cycle Count", "循环次数"), counter(data, &BaseInfo::cycleCount)),
        row(l.pick("Max Uncharged Time", "最大未充电时间"), counter(data, &BaseInfo::maxUnchargedTimeHours)),
        row(l.pick("Total Discharge Energy", "总放电能量"), counter(data, &BaseInfo::totalDischargeEnergyWh)),
        row(l.pick("Total Discharge Capacity", "总放电容量"), counter(data, &BaseInfo::totalDischargeCapacityMah)),
        row(l.pick("Deep Discharge Count", "深度放电次数"), counter(data, &BaseInfo::deepDischargeCount)),
        row(l.pick("Extreme High Temperature Time", "极端高温时间"), counter(data, &BaseInfo::extremeHighTemperatureMinutes)),
        row(l.pick("Extreme Low Temperature Time", "极端低温时间"), counter(data, &BaseInfo::extremeLowTemperatureMinutes)),
        row(l.pick("Extreme High Charging Temperature Time", "极端高温充电时间"), counter(data, &BaseInfo::extremeHighChargeTemperatureMinutes)),
        row(l.pick("Extreme Low Charging Temperature Time", "极端低温充电时间"), counter(data, &BaseInfo::extremeLowChargeTemperatureMinutes)),
        row(l.pick("Battery Internal Resistance", "电池内阻"), counter(data, &BaseInfo::batteryResistanceMilliohm)),
        row(l.pick("Battery Self-Discharge Rate", "电池自放电率"), counter(data, &BaseInfo::selfDischargeRateHundredthPercentPerDay)),
    }};
    BatteryInfoSectionModel design{BatteryInfoSection::packSpecifications, {
        row(l.pick("Battery Group Design Voltage", "电池组设计电压"), pack(&BatteryPackInfo::designVoltage)),
        row(l.pick("Battery Group Max Voltage", "电池组最高电压"), pack(&BatteryPackInfo::designMaxVoltage)),
        row(l.pick("Battery Group Min Voltage", "电池组最低电压"), pack(&BatteryPackInfo::designMinVoltage)),
        row(l.pick("Rated Discharge Current", "额定放电电流"), pack(&BatteryPackInfo::designDischargeCurrent)),
        row(l.pick("Rated Charging Current", "额定充电电流"), pack(&BatteryPackInfo::designChargeCurrent)),
        row(l.pick("Cell Model", "电芯型号"), pack(&BatteryPackInfo::cellModel)),
        row(l.pick("Cell Series Count", "电芯串数"), pack(&BatteryPackInfo::cellSeriesCount)),
        row(l.pick("Cell Parallel Count", "电芯并数"), pack(&BatteryPackInfo::cellParallelCount)),
        row(l.pick("Expected Cycle Count", "预计使用循环次数"), pack(&BatteryPackInfo::estimatedCycleCount)),
        row(l.pick("Cell Expected Usage Years", "电芯预计使用年限"), pack(&BatteryPackInfo::cellExpectedLifespan)),
        row(l.pick("First Use Date", "首次使用日期"), pack(&BatteryPackInfo::firstUseDate)),
    }};
    _sections = {std::move(identity), std::move(usage), std::move(design)};
}
