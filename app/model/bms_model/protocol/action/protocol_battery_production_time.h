/*
 * Specialises ProtocolBatteryText with a command code and a field shorter than its siblings' 24
 * bytes, so a text of nine characters is refused before anything is sent.
 */
#pragma once
#include "model/bms_model/protocol/action/protocol_battery_text.h"

// 0xAB: the production time, a field of 8 bytes.
class ProtocolBatteryProductionTime : public ProtocolBatteryText {
public:
    static constexpr std::uint8_t kCode = 0xAB;
    static constexpr std::size_t kFieldSize = 8;
    explicit ProtocolBatteryProductionTime(BaseCommunication& communication, std::uint8_t commandCode = kCode,
                                           std::size_t fieldSize = kFieldSize)
        : ProtocolBatteryText(communication, commandCode, fieldSize)
    {
    }
};
