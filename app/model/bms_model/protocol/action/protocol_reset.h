#pragma once
#include "model/bms_model/protocol/protocol_base.h"

// 0x72: restarts the BMS. Carries guard word A. The BMS may restart before it answers.
class ProtocolReset : public ProtocolAction<BmsRestartCommandResult> {
public:
    static constexpr std::uint8_t kCode = 0x72;
    explicit ProtocolReset(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<BmsRestartCommandResult> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
