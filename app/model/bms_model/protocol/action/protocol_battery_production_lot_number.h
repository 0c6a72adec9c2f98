/*
 * Gives ProtocolBatteryText the command code and field width for one text; the send, reply checks
 * and ASCII rules are inherited, and the constructor accepts other values for both.
 */
#pragma once
#include "model/bms_model/protocol/action/protocol_battery_text.h"

// 0xB4: the production lot number, a field of 24 bytes.
class ProtocolBatteryProductionLotNumber : public ProtocolBatteryText {
public:
    static constexpr std::uint8_t kCode = 0xB4;
    static constexpr std::size_t kFieldSize = 24;
    explicit ProtocolBatteryProductionLotNumber(BaseCommunication& communication, std::uint8_t commandCode = kCode,
                                                std::size_t fieldSize = kFieldSize)
        : ProtocolBatteryText(communication, commandCode, fieldSize)
    {
    }
};
