/*
 * Declares the read half of the feature word exchange; it takes no argument, and an empty result
 * means the word is unknown, not that it is zero.
 */
#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"

// 0xD2: the 32-bit feature word.
class ProtocolFeaturesRead : public ProtocolAction<std::optional<std::uint32_t>> {
public:
    static constexpr std::uint8_t kCode = 0xD2;
    explicit ProtocolFeaturesRead(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<std::uint32_t>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
