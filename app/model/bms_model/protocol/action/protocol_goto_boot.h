#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"

// 0x01, answered by 0x11: switches the BMS into its boot loader for an MCU type (and,
// sent to the boot loader, is its handshake). False when the echoed type differs.
class ProtocolGotoBoot : public ProtocolAction<std::optional<bool>, int> {
public:
    static constexpr std::uint8_t kCode = 0x01;
    static constexpr std::uint8_t kReplyCode = 0x11;
    explicit ProtocolGotoBoot(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<bool>> bmsCommunicationOnce(std::optional<int> arg = std::nullopt) override;
};
