/*
 * Sets the command code and field width that the inherited ProtocolBatteryText coroutine uses for
 * reading and writing; a caller may pass others to the constructor.
 */
#pragma once
#include "model/bms_model/protocol/action/protocol_battery_text.h"

// 0xB3: the battery serial number, a field of 24 bytes.
class ProtocolBatterySerial : public ProtocolBatteryText {
public:
    static constexpr std::uint8_t kCode = 0xB3;
    static constexpr std::size_t kFieldSize = 24;
    explicit ProtocolBatterySerial(BaseCommunication& communication, std::uint8_t commandCode = kCode,
                                   std::size_t fieldSize = kFieldSize)
        : ProtocolBatteryText(communication, commandCode, fieldSize)
    {
    }
};
