#include "view_model/chart_sample_store.h"

#include <stdexcept>
#include <utility>

#include "model/bms_model/dynamic_data.h"
#include "view_model/chart_data_converter.h"

ChartSampleStore::ChartSampleStore(std::size_t capacity) : _capacity(std::max<std::size_t>(capacity, 1)) {}

void ChartSampleStore::clear()
{
    _full.clear();
    _tail = Chunk();
    _front = 0;
    _size = 0;
    _identities.clear();
    _identityBase = 0;
    _cellCount = 0;
    _temperatureCount = 0;
}

void ChartSampleStore::append(const DynamicData& data)
{
    if (_size == 0) {
        clear();
        _cellCount = int(data.cellVoltage().size());
        _temperatureCount = int(data.temperature().size());
    } else if (data.cellVoltage().size() != _cellCount || data.temperature().size() != _temperatureCount) {
        throw std::invalid_argument("a sample with other cell or temperature counts than the recording");
    }
    if (_size == _capacity)
        dropOldest();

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
    if (_tail.records.empty()) {
        _tail.records.reserve(kChunkSamples);
        _tail.cells.reserve(kChunkSamples * std::size_t(_cellCount));
        _tail.temperatures.reserve(kChunkSamples * std::size_t(_temperatureCount));
    }
    _tail.records.push_back(record);
    _tail.cells.insert(_tail.cells.end(), data.cellVoltage().begin(), data.cellVoltage().end());
    _tail.temperatures.insert(_tail.temperatures.end(), data.temperature().begin(), data.temperature().end());
    ++_size;
    // A full chunk is never written again: from here on copies share it.
    if (_tail.records.size() == kChunkSamples)
        _full.push_back(std::make_shared<const Chunk>(std::exchange(_tail, Chunk())));
}

void ChartSampleStore::dropOldest()
{
    Identity& oldest = _identities[locate(0).record().identity - _identityBase];
    --oldest.uses;
    --_size;
    if (++_front == kChunkSamples) {
        // Only a full chunk can be used up: the partial one is never longer than this.
        _full.pop_front();
        _front = 0;
    }
    while (!_identities.empty() && _identities.front().uses == 0) {
        _identities.pop_front();
        ++_identityBase;
    }
}

DynamicData ChartSampleStore::sample(std::size_t index) const
{
    const Place place = locate(index);
    const Record& record = place.record();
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
    const auto cells = place.chunk->cells.begin() + std::ptrdiff_t(place.at) * _cellCount;
    data.setCellVoltage(QList<int>(cells, cells + _cellCount));
    const auto temperatures = place.chunk->temperatures.begin() + std::ptrdiff_t(place.at) * _temperatureCount;
    data.setTemperature(QList<double>(temperatures, temperatures + _temperatureCount));
    return data;
}

std::size_t ChartSampleStore::memoryBytes() const
{
    const std::size_t chunkBytes = sizeof(Record) + std::size_t(_cellCount) * sizeof(int)
        + std::size_t(_temperatureCount) * sizeof(double);
    std::size_t bytes = (_full.size() * kChunkSamples + _tail.records.size()) * chunkBytes;
    for (const Identity& identity : _identities)
        bytes += sizeof(Identity) + 2 * std::size_t(identity.serial.size() + identity.version.hardwareVersion.size() +
                                                    identity.version.firmwareVersion.size() +
                                                    identity.version.softwareName.size() +
                                                    identity.version.hardwareName.size());
    return bytes;
}
