#pragma once
// The simulated BMS: the values its commands report and change. Numbers are kept in the
// units the BMS sends on the wire (mV, mA, 0.1 K, version words), so a test can set the
// exact raw value it wants decoded. The defaults describe a plausible 16-cell pack.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "core/bytes.h"
#include "sim_config_layout.h"
#include "sim_flash.h"

// 0.1 K as the BMS reports temperatures (t / 10 - 273.1 gives degrees Celsius).
inline std::uint16_t simDeciKelvin(double celsius)
{
    return static_cast<std::uint16_t>((celsius + 273.1) * 10.0 + 0.5);
}

// What the base-information command (0xA0) reports.
struct SimBaseInfo {
    std::uint32_t voltageMv = 53120;
    std::int32_t currentMa = -1250;
    std::uint32_t statusWord = (1u << 24) | (1u << 25); // discharge and charge MOS on
    std::uint8_t socPercent = 76;
    std::uint32_t remainingCapacityMah = 76000;
    std::uint32_t fullChargeCapacityMah = 100000;
    std::uint32_t designCapacityMah = 105000;
    std::uint16_t highestTemperature = simDeciKelvin(27.4);
    std::uint16_t lowestTemperature = simDeciKelvin(24.9);
    std::uint16_t mosTemperature = simDeciKelvin(31.0);
    std::uint16_t cycleCount = 132;
    std::uint16_t maxUnchargedTimeHours = 48;
    std::uint16_t resistanceBPlusOhm = 5000;
    std::uint16_t resistanceBMinusOhm = 5100;
    std::uint8_t sohPercent = 97;
    std::uint32_t totalDischargeEnergyWh = 681000;
    std::uint32_t totalDischargeCapacityMah = 12800000;
    std::uint16_t deepDischargeCount = 3;
    std::uint32_t extremeHighTemperatureMinutes = 12;
    std::uint32_t extremeLowTemperatureMinutes = 0;
    std::uint32_t extremeHighChargeTemperatureMinutes = 4;
    std::uint32_t extremeLowChargeTemperatureMinutes = 1;
    std::uint16_t batteryResistanceMilliohm = 18;
    std::uint16_t selfDischargeRateHundredthPercentPerDay = 5;
    // Payload length sent: 31 (base block), 35 (+ block A), 39 (+ block B) or 70 (all).
    // Other values cut or zero-pad the 70-byte payload.
    std::size_t replyLength = 70;
};

// What the version command (0x6A) reports.
struct SimVersion {
    std::uint16_t hardwareVersion = 0x0102; // "1.2"
    std::uint16_t firmwareVersion = 0x0305; // "3.5"
    std::uint8_t memoryMap = 3;             // the board type
    // Feature bits (bit 0 GPS, bit 1 GPRS, bit 2 battery information); none: not sent.
    std::optional<std::uint8_t> featureBits = 0x04;
    // Sent after the feature byte, each zero-terminated, when either is not empty.
    std::string softwareName = "ZW-BMS";
    std::string hardwareName = "ZW16S";
};

// The battery identity texts (0xA9 to 0xB4), ASCII, kept without padding. The defaults are
// what the production station writes unchanged: letters, digits and ". _ : / -" only.
struct SimBatteryTexts {
    std::string manufacturer = "Quorvane-Energy";
    std::string batteryModel = "QV-48V100AH";
    std::string productionTime = "20240315";
    std::string bmsModel = "ZW-BMS-16S";
    std::string batterySerial = "QV48100-0001234";
    std::string productionLotNumber = "LOT-2024-03";
};

// The pack design data (0xB2), in the BMS's units: voltages in 10 mV, currents in 10 mA.
struct SimPackData {
    std::uint16_t designVoltage = 5120;
    std::uint16_t designMaxVoltage = 5840;
    std::uint16_t designMinVoltage = 4000;
    std::uint16_t designDischargeCurrent = 10000;
    std::uint16_t designChargeCurrent = 5000;
    std::uint8_t cellModelFieldSize = 16;
    std::string cellModel = "LFP-3.2V-100Ah";
    std::uint8_t cellSeriesCount = 16;
    std::uint8_t cellParallelCount = 1;
    std::uint16_t estimatedCycleCount = 6000;
    std::uint8_t cellExpectedLifespan = 10;
    std::string firstUseDate = "20240401";
};

// One event log record as the BMS stores it.
struct SimLogRecord {
    std::uint8_t year = 24; // since 2000
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t eventCode = 0;
    std::uint8_t location = 0;
    std::uint16_t value = 0;
};

// The IoT module's identity (0xAD) and status (0xAF).
struct SimIot {
    std::string product = "qv-pack";
    std::string deviceId = "QV0001234";
    std::string third = "reserved";
    // Fixed layout: 16 + 16 + 48 bytes (80). Packed: each field followed by one zero.
    bool packed = false;
    std::uint8_t rssi = 23;
    std::optional<std::uint8_t> state = 1; // none: the status reply carries only rssi
};

// Current calibration and what the save command made permanent.
struct SimCalibration {
    std::optional<std::int32_t> pendingCurrentMa; // the last 0xA3 value, not yet saved
    std::optional<std::int32_t> savedCurrentMa;
    int saveCount = 0;
};

// How the flash check (0x06) answers.
struct SimCheckScript {
    // Payloads answered by successive checks; the last one repeats. Empty: the answer is
    // computed from the flash image and the CRC the host sent.
    std::vector<Bytes> replies;
    std::size_t next = 0;
};

// The boot loader of the BMS MCU (0x01, 0x03, 0x04, 0x06 over the BMS link).
struct SimBootLoader {
    bool active = false; // the BMS runs its boot loader and answers nothing else
    // The MCU type the boot loader echoes; none echoes the type sent.
    std::optional<std::uint8_t> mcuType;
    std::uint32_t pageSize = 1024;
    std::uint8_t eraseReplyCode = 0x13; // 0x03 is accepted as well
    int failNextErases = 0;             // that many erase requests get no answer
    SimCheckScript check;
    SimFlash flash;
    std::vector<std::uint32_t> erasedAddresses;
    int writeCount = 0;
    // Silence after entering the boot loader and after leaving it for the new firmware.
    int restartSilenceMs = 500;
    // A link cut during an installation: after this many writes (none: never) the BMS
    // hears nothing for cutSilenceMs.
    std::optional<int> cutAfterWrites;
    int cutSilenceMs = 3000;
    // A boot loader that hears no boot-loader request for this long starts the application
    // again (0: it waits for ever).
    int leaveAfterIdleMs = 0;
    qint64 lastRequestMs = 0;
};

// The Bluetooth module's firmware update: 0x09 on the normal channel, then erase, write
// and check on the firmware-transfer channel, in the module's own framing.
struct SimBleModule {
    std::optional<std::uint16_t> otaTimeout; // the last 0x09 value
    std::uint32_t pageSize = 1024;
    int failNextErases = 0;
    SimCheckScript check; // empty: crcWaiting, crcRunning, crcSuccess/Failure, progress, success
    std::size_t computedStep = 0;
    SimFlash flash;
    std::vector<std::uint32_t> erasedAddresses;
    int writeCount = 0;
    // A link cut, as for the boot loader: the module hears nothing for a while.
    std::optional<int> cutAfterWrites;
    int cutSilenceMs = 3000;
};

struct SimBmsState {
    std::uint32_t restartCount = 0;
    // Restarts of the application itself (reset, factory reset, configuration write): after
    // one the BMS answers no CAN data until the link handshake is repeated. Going into and
    // out of the boot loader needs no handshake.
    std::uint32_t applicationRestartCount = 0;

    // Guard words the BMS expects with save/reset (A) and log clear (B); none: the words
    // of the running deployment, as a BMS built for it would expect.
    std::optional<std::uint16_t> guardWordA;
    std::optional<std::uint16_t> guardWordB;

    // Live data.
    SimBaseInfo baseInfo;
    std::vector<std::uint16_t> cellVoltagesMv = {3321, 3320, 3322, 3319, 3323, 3320, 3321, 3318,
                                                 3322, 3324, 3320, 3321, 3319, 3322, 3320, 3321};
    std::vector<std::uint16_t> temperatures = {simDeciKelvin(25.3), simDeciKelvin(25.8), simDeciKelvin(24.9),
                                               simDeciKelvin(27.4)};
    std::uint64_t balanceBits = 0x0000000000000204; // cells 2 and 9 balancing
    std::uint32_t serialNumber = 1234;
    std::string serialPrefix = "ZWB";
    SimVersion version;

    // The BMS clock: clockBase (local time) at steady time clockBaseSteadyMs, then running.
    QDateTime clockBase = QDateTime(QDate(2025, 6, 1), QTime(8, 30, 0));
    qint64 clockBaseSteadyMs = 0;
    // A set clock ends up off by this many seconds (a BMS that keeps time badly).
    int clockSetSkewSeconds = 0;

    SimBatteryTexts batteryTexts;
    SimPackData packData;

    // Configuration memory: the working RAM, what save made permanent, the factory image.
    Bytes ram = defaultRam();
    Bytes savedRam = defaultRam();
    Bytes factoryRam = defaultRam();
    SimCalibration calibration;

    // Restarts: the BMS answers the command (or not) and is silent for a while.
    bool acknowledgeRestart = true;
    std::uint8_t factoryResetReplyCode = 0x3E; // 0x2E is the other accepted code
    int restartSilenceMs = 2000;
    int factoryResetCount = 0;

    std::vector<SimLogRecord> log = {
        {24, 3, 15, 9, 17, 4, 3650},   // over voltage of cell 4
        {24, 5, 2, 14, 24, 1, 3281},   // charge high temperature, 55.0 degC
        {25, 1, 20, 6, 30, 2, 2701},   // charge low temperature, -3.0 degC
    };

    std::uint32_t featureWord = 0x00000013;
    int featureWriteLagReads = 0; // reads that still show the old word after a write
    std::optional<std::uint32_t> pendingFeatureWord;

    SimIot iot;
    std::uint8_t gpsSatellites = 9;
    std::array<std::uint32_t, 4> customFunctionValues = {100, 2000, 30000, 400000};

    SimBootLoader bootLoader;
    SimBleModule bleModule;

    // The BMS clock now.
    QDateTime bmsTime(qint64 steadyMs) const { return clockBase.addMSecs(steadyMs - clockBaseSteadyMs); }
    void setBmsTime(const QDateTime& local, qint64 steadyMs)
    {
        clockBase = local;
        clockBaseSteadyMs = steadyMs;
    }

    // A recognisable pattern, so that offset mistakes show in comparisons, with each
    // board's configuration at its place holding its factory values.
    static Bytes defaultRam()
    {
        Bytes ram(65536);
        for (std::size_t i = 0; i < ram.size(); ++i)
            ram[i] = static_cast<std::uint8_t>((i * 31 + (i >> 8)) & 0xFF);
        SimConfigLayout::apply(ram);
        return ram;
    }
};
