#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"

// 0x71: makes the calibration and the configuration RAM permanent. Carries guard word A.
class ProtocolSaveCalibration : public ProtocolAction<std::optional<bool>> {
public:
    static constexpr std::uint8_t kCode = 0x71;
    explicit ProtocolSaveCalibration(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<bool>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
