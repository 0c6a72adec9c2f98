#pragma once
#include <optional>

#include "model/bms_model/battery_pack_info.h"
#include "model/bms_model/protocol/protocol_base.h"

// 0xB2: the pack design data (design voltages and currents, cell model, cell counts,
// expected cycles and lifespan, first use date).
class ProtocolBatteryPackInfo : public ProtocolAction<std::optional<BatteryPackInfo>> {
public:
    static constexpr std::uint8_t kCode = 0xB2;
    static constexpr std::size_t kFirstUseDateSize = 8;
    explicit ProtocolBatteryPackInfo(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<BatteryPackInfo>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;

    // Throws ShortReplyError for a payload that ends before the fields it reads.
    static BatteryPackInfo decode(const Bytes& payload);
};
