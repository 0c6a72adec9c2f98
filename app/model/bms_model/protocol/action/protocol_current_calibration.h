#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"

// 0xA3: calibrates the current measurement to the given current in mA (0 calibrates the
// zero offset). False without a current; none when the BMS does not confirm.
class ProtocolCurrentCalibration : public ProtocolAction<std::optional<bool>, std::int32_t> {
public:
    static constexpr std::uint8_t kCode = 0xA3;
    explicit ProtocolCurrentCalibration(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<bool>> bmsCommunicationOnce(std::optional<std::int32_t> arg = std::nullopt) override;
};
