#pragma once
// The device side of every BMS command, installed on a simulator. Each group answers from
// and changes the simulator's SimBmsState; while the boot loader runs, only the boot
// loader's commands are answered.
class BmsSimulator;

// Base information, cells, temperatures, clock, balancing, serial number, versions.
void installLiveDataHandlers(BmsSimulator& sim);
// The six battery texts and the pack design data.
void installBatteryInfoHandlers(BmsSimulator& sim);
// Configuration RAM, current calibration, save, reset, factory reset.
void installConfigHandlers(BmsSimulator& sim);
// Event log, feature word, IoT identity and status, GPS, custom functions.
void installMaintenanceHandlers(BmsSimulator& sim);
// Boot loader (boot, erase, write, check) and the Bluetooth module's OTA time-out.
void installBootLoaderHandlers(BmsSimulator& sim);
// All of the above.
void installStandardHandlers(BmsSimulator& sim);

// The Bluetooth module's firmware-transfer channel: erase, write and check in the
// module's framing. The module keeps its state in bms's SimBmsState::bleModule and, on
// success, installs the firmware version into the BMS it programs.
void installOtaModuleHandlers(BmsSimulator& module, BmsSimulator& bms);
