#pragma once
// The simulated BMS: the values its commands report and change.
#include <cstdint>

struct SimBmsState {
    std::uint32_t restartCount = 0;
};
