#pragma once
// The BMS status word and its flags, one per bit (bit 0 = least significant).
// Bits 7, 27 and 31 carry no flag.
#include <array>
#include <cstdint>

#include <QString>

class BmsState {
public:
    // One flag of the status word: its bit, its name (also its telemetry and snapshot key)
    // and the member that holds it.
    struct Flag {
        int bit;
        const char* name;
        int BmsState::*member;
    };
    static constexpr int kFlagCount = 29;

    BmsState() = default;
    explicit BmsState(std::uint32_t word);

    // The 29 flags in bit order.
    static const std::array<Flag, kFlagCount>& flags();

    // The flag at bit, 0 for a bit without a flag.
    int flagAt(int bit) const;

    // "overVoltage: 0, underVoltage: 1, ..." in bit order, for developer output.
    QString toString() const;

    bool operator==(const BmsState&) const = default;

    std::uint32_t statusWord = 0;
    int overVoltage = 0;                         // bit 0
    int underVoltage = 0;                        // bit 1
    int dischargeOvercurrent = 0;                // bit 2
    int dischargeOverload = 0;                   // bit 3
    int chargeOvercurrent = 0;                   // bit 4
    int shortCircuit = 0;                        // bit 5
    int permanentError = 0;                      // bit 6
    int lowTemperatureCharging = 0;              // bit 8
    int highTemperatureCharging = 0;             // bit 9
    int lowTemperatureDischarging = 0;           // bit 10
    int highTemperatureDischarging = 0;          // bit 11
    int totalVoltageTooHigh = 0;                 // bit 12
    int totalVoltageTooLow = 0;                  // bit 13
    int largeVoltageDifference = 0;              // bit 14
    int lowInsulationResistance = 0;             // bit 15
    int mosHighTemperature = 0;                  // bit 16
    int analogFrontEndCommunicationError = 0;    // bit 17
    int e2promError = 0;                         // bit 18
    int rtcError = 0;                            // bit 19
    int dischargeMosDamage = 0;                  // bit 20
    int chargeMosDamage = 0;                     // bit 21
    int prechargeMosDamage = 0;                  // bit 22
    int reserved = 0;                            // bit 23
    int dischargeMos = 0;                        // bit 24, discharge MOS on
    int chargeMos = 0;                           // bit 25, charge MOS on
    int prechargeMos = 0;                        // bit 26, precharge MOS on
    int vibrationStateWithin5Seconds = 0;        // bit 28
    int chargingSignal = 0;                      // bit 29
    int dischargingSignal = 0;                   // bit 30
};
