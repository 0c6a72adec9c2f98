#pragma once
// What a flash check reports: the state of the image check and of programming the BMS,
// with a percentage where the BMS sends one. Declaration order is significant.
#include <QString>

enum class CrcAndWriteStateEnum {
    timeOut,
    crcTimeout,
    crcWaiting,
    crcRunning,
    crcSuccess,
    crcFailure,
    writeTimeout,
    writeWaiting,
    writeRunning,
    writeSuccess,
    writeFailure,
};

struct CrcAndWriteState {
    CrcAndWriteStateEnum state = CrcAndWriteStateEnum::timeOut;
    int progress = 0; // 0 to 255

    bool operator==(const CrcAndWriteState&) const = default;
};

// "CrcAndWriteStateEnum." followed by the value's name.
QString crcAndWriteStateEnumText(CrcAndWriteStateEnum state);
