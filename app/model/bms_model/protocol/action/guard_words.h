#pragma once
// The two 16-bit guard words the BMS firmware expects: A with save calibration and reset,
// B with log clear. They belong to the deployment, not to the code.
#include <cstdint>

namespace guard_words {
std::uint16_t a();
std::uint16_t b();
} // namespace guard_words
