#pragma once
#include <optional>

#include "model/bms_model/base_info.h"
#include "model/bms_model/protocol/protocol_base.h"

// 0xA0: pack voltage, current, status, capacities, temperatures and, as far as the BMS
// sends them, the lifetime counters (blocks ending at 35, 39 and 70 payload bytes).
class ProtocolBaseInfo : public ProtocolAction<std::optional<BaseInfo>> {
public:
    static constexpr std::uint8_t kCode = 0xA0;
    static constexpr std::size_t kBaseBlockEnd = 31;
    static constexpr std::size_t kBlockAEnd = 35;
    static constexpr std::size_t kBlockBEnd = 39;
    static constexpr std::size_t kBlockCEnd = 70;
    explicit ProtocolBaseInfo(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<BaseInfo>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;

    // Throws ShortReplyError for a payload shorter than the base block.
    static BaseInfo decode(const Bytes& payload);
};
