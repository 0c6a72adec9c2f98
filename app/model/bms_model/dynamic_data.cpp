#include "model/bms_model/dynamic_data.h"

#include "core/clock.h"

namespace {
// First element as both extremes, then strictly lower/higher values replace them, so on
// equal values the first index stays. Comparisons with NaN are false, so a NaN never wins.
template <typename T>
void deriveExtremes(const QList<T>& values, T& max, T& min, int& maxIndex, int& minIndex)
{
    max = T{};
    min = T{};
    maxIndex = 0;
    minIndex = 0;
    if (values.isEmpty())
        return;
    max = min = values.first();
    for (int i = 1; i < values.size(); ++i) {
        const T value = values[i];
        if (value < min) {
            min = value;
            minIndex = i;
        }
        if (value > max) {
            max = value;
            maxIndex = i;
        }
    }
}
}  // namespace

DynamicData::DynamicData() : time(Clock::instance().nowUtc()) {}

void DynamicData::setCellVoltage(QList<int> voltagesMv)
{
    _cellVoltage = std::move(voltagesMv);
    deriveExtremes(_cellVoltage, _cellVoltageMax, _cellVoltageMin, _cellVoltageMaxIndex, _cellVoltageMinIndex);
}

void DynamicData::setTemperature(QList<double> temperaturesC)
{
    _temperature = std::move(temperaturesC);
    deriveExtremes(_temperature, _temperatureMax, _temperatureMin, _temperatureMaxIndex, _temperatureMinIndex);
}
