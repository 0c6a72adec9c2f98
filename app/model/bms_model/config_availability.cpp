#include "model/bms_model/config_availability.h"

void ConfigAvailability::setValue(std::optional<int> value)
{
    if (value == _value)
        return;
    _value = value;
    Q_EMIT changed(_value);
}
