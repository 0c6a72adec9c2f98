#include "view_model/chart_sample_store.h"

#include <stdexcept>

#include "model/bms_model/dynamic_data.h"
#include "view_model/chart_data_converter.h"

ChartSampleStore::ChartSampleStore(std::size_t capacity) : _capacity(std::max<std::size_t>(capacity, 1)) {}

void ChartSampleStore::clear()
{
    _records.clear();
    _cells.clear();
    _temperatures.clear();
    _identities.clear();
    _identityBase = 0;
    _cellCount = 0;
    _temperatureCount = 0;
}

void ChartSampleStore::append(const DynamicData& data)
{
    if (_records.empty()) {
        _cellCount = int(data.cellVoltage().size());
        _temperatureCount = int(data.temperature().size());
    } else if (data.cellVoltage().size() != _cellCount || data.temperature().size() != _temperatureCount) {
        throw std::invalid_argument("a sample with other cell or temperature counts than the recording");
    }
    if (_records.size() == _capacity) {
        Identity& oldest = _identities[_records.front().identity - _identityBase];
        --oldest.uses;
        _records.pop_front();
        _cells.erase(_cells.begin(), _cells.begin() + _cellCount);
        _temperatures.erase(_temperatures.begin(), _temperatures.begin() + _temperatureCount);
        while (!_identities.empty() && _identities.front().uses == 0) {
            _identities.pop_front();
            ++_identityBase;
        }
    }

    if (_identities.empty() || _identities.back().serial != data.serial || !(_identities.back().version == data.version))
        _identities.push_back({data.serial, data.version, 0});
    ++_identities.back().uses;

    Record record;
    record.point = ChartDataConverter::convert(data);
    const BaseInfo& base = data.baseInfo;
    record.voltageMv = base.voltageMv;
    record.socPercent = base.socPercent;
    record.remainingCapacityMah = base.remainingCapacityMah;
    record.fullChargeCapacityMah = base.fullChargeCapacityMah;
    record.highestTemperatureC = base.highestTemperatureC;
    record.lowestTemperatureC = base.lowestTemperatureC;
    record.statusWord = base.batteryStatus.statusWord;
    for (const BmsState::Flag& flag : BmsState::flags())
        if (base.batteryStatus.*flag.member)
            record.flagBits |= 1u << flag.bit;
    const int balance = std::min<int>(int(data.cellBalance.size()), 64);
    record.balanceCount = std::uint8_t(balance);
    for (int i = 0; i < balance; ++i)
        if (data.cellBalance[i])
            record.balanceBits |= std::uint64_t(1) << i;
    record.identity = std::uint32_t(_identityBase + _identities.size() - 1);
    _records.push_back(record);
    _cells.insert(_cells.end(), data.cellVoltage().begin(), data.cellVoltage().end());
    _temperatures.insert(_temperatures.end(), data.temperature().begin(), data.temperature().end());
}

DynamicData ChartSampleStore::sample(std::size_t index) const
{
    const Record& record = _records[index];
    DynamicData data;
    const Identity& identity = _identities[record.identity - _identityBase];
    data.serial = identity.serial;
    data.version = identity.version;
    data.time = QDateTime::fromMSecsSinceEpoch(record.point.timeMs, Qt::UTC);
    BaseInfo& base = data.baseInfo;
    base.voltageMv = record.voltageMv;
    base.currentMa = std::int64_t(record.point.value(ChartSeriesKey::current));
    base.socPercent = record.socPercent;
    base.remainingCapacityMah = record.remainingCapacityMah;
    base.fullChargeCapacityMah = record.fullChargeCapacityMah;
    base.highestTemperatureC = record.highestTemperatureC;
    base.lowestTemperatureC = record.lowestTemperatureC;
    base.mosTemperatureC = record.point.value(ChartSeriesKey::temperatureMos);
    base.batteryStatus = BmsState(record.flagBits);
    base.batteryStatus.statusWord = record.statusWord;
    data.cellBalance.reserve(record.balanceCount);
    for (int i = 0; i < record.balanceCount; ++i)
        data.cellBalance.append(int((record.balanceBits >> i) & 1u));
    const auto cells = _cells.begin() + std::ptrdiff_t(index) * _cellCount;
    data.setCellVoltage(QList<int>(cells, cells + _cellCount));
    const auto temperatures = _temperatures.begin() + std::ptrdiff_t(index) * _temperatureCount;
    data.setTemperature(QList<double>(temperatures, temperatures + _temperatureCount));
    return data;
}

std::size_t ChartSampleStore::memoryBytes() const
{
    std::size_t bytes = _records.size() * sizeof(Record) + _cells.size() * sizeof(int) +
        _temperatures.size() * sizeof(double);
    for (const Identity& identity : _identities)
        bytes += sizeof(Identity) + 2 * std::size_t(identity.serial.size() + identity.version.hardwareVersion.size() +
                                                    identity.version.firmwareVersion.size() +
                                                    identity.version.softwareName.size() +
                                                    identity.version.hardwareName.size());
    return bytes;
}
