/*
 * Supplies a command code and a field width to ProtocolBatteryText, whose inherited coroutine does
 * the reading and writing; both are defaults that the constructor lets a caller replace.
 */
#pragma once
#include "model/bms_model/protocol/action/protocol_battery_text.h"

// 0xA9: the manufacturer, a field of 24 bytes.
class ProtocolBatteryManufacturer : public ProtocolBatteryText {
public:
    static constexpr std::uint8_t kCode = 0xA9;
    static constexpr std::size_t kFieldSize = 24;
    explicit ProtocolBatteryManufacturer(BaseCommunication& communication, std::uint8_t commandCode = kCode,
                                         std::size_t fieldSize = kFieldSize)
        : ProtocolBatteryText(communication, commandCode, fieldSize)
    {
    }
};
