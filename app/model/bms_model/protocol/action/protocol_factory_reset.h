#pragma once
#include "model/bms_model/protocol/protocol_base.h"

// 0x3E: restores the factory settings and restarts the BMS; answered by 0x3E or 0x2E.
class ProtocolFactoryReset : public ProtocolAction<BmsRestartCommandResult> {
public:
    static constexpr std::uint8_t kCode = 0x3E;
    static constexpr std::uint8_t kOtherReplyCode = 0x2E;
    explicit ProtocolFactoryReset(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<BmsRestartCommandResult> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
