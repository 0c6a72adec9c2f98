#pragma once
#include <optional>
#include <QList>

#include "model/bms_model/protocol/protocol_base.h"

// 0xA2: the temperature sensors in degrees Celsius.
class ProtocolTemperature : public ProtocolAction<std::optional<QList<double>>> {
public:
    static constexpr std::uint8_t kCode = 0xA2;
    explicit ProtocolTemperature(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<QList<double>>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;

    // A BMS temperature in 0.1 K as degrees Celsius (273.1, as the BMS firmware uses).
    static double celsiusFromDeciKelvin(std::uint16_t raw) { return raw / 10.0 - 273.1; }
};
