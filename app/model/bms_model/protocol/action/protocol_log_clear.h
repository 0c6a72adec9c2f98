/*
 * Declares a command action without an argument; framing, sending and polling for the reply come
 * from ProtocolBase, and only the default code and the exchange are its own.
 */
#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"

// 0x73: clears the event log. Carries guard word B.
class ProtocolLogClear : public ProtocolAction<std::optional<bool>> {
public:
    static constexpr std::uint8_t kCode = 0x73;
    explicit ProtocolLogClear(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<bool>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
