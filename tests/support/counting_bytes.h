#pragma once
// A payload whose bytes count up (from, from + 1, ...), so a lost, doubled or reordered byte
// shows in a comparison.
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

inline Bytes counting(std::size_t n, std::uint8_t from = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}
