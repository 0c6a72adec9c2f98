#pragma once
// A complete simulated BMS: the BMS itself with every command answered from a realistic
// default state (a 16-cell pack), and its Bluetooth module's firmware-transfer channel.
// Transports connect simulator() to their normal channel and otaModule() to the
// Bluetooth firmware characteristics; both share one SimBmsState.
#include "bms_simulator.h"

class SimulatedBms {
public:
    SimulatedBms();
    SimulatedBms(const SimulatedBms&) = delete;
    SimulatedBms& operator=(const SimulatedBms&) = delete;

    BmsSimulator& simulator() { return _bms; }
    BmsSimulator& otaModule() { return _otaModule; }
    SimBmsState& state() { return _bms.state(); }

private:
    BmsSimulator _bms;
    BmsSimulator _otaModule;
};
