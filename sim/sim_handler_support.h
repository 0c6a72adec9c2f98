#pragma once
// Small helpers shared by the simulator's handler files.
#include <cstdint>
#include <optional>
#include <string>

#include "bms_simulator.h"
#include "model/bms_model/protocol/action/guard_words.h"
#include "model/bms_model/protocol/reply_reader.h"

namespace sim_support {

// A handler of the BMS application firmware: silent while the boot loader runs.
inline BmsSimulator::Handler application(BmsSimulator::Handler handler)
{
    return [handler = std::move(handler)](const SimRequest& request, SimBmsState& state) -> std::optional<SimReply> {
        if (state.bootLoader.active)
            return std::nullopt;
        return handler(request, state);
    };
}

// A handler of the boot loader: silent while the application firmware runs.
inline BmsSimulator::Handler bootLoader(BmsSimulator::Handler handler)
{
    return [handler = std::move(handler)](const SimRequest& request, SimBmsState& state) -> std::optional<SimReply> {
        if (!state.bootLoader.active)
            return std::nullopt;
        return handler(request, state);
    };
}

// The guard words the simulated BMS expects (by default the deployment's own).
inline std::uint16_t guardWordA(const SimBmsState& s) { return s.guardWordA.value_or(guard_words::a()); }
inline std::uint16_t guardWordB(const SimBmsState& s) { return s.guardWordB.value_or(guard_words::b()); }

inline std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
inline std::uint32_t u32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

// text in a field of exactly size bytes, zero-padded (cut when longer).
inline void appendField(Bytes& out, const std::string& text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// The bytes up to the first zero, as a string.
inline std::string untilZero(const Bytes& b, std::size_t from, std::size_t maxCount)
{
    std::string out;
    for (std::size_t i = from; i < b.size() && i < from + maxCount && b[i] != 0; ++i)
        out.push_back(static_cast<char>(b[i]));
    return out;
}

inline bool allZero(const Bytes& b, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i)
        if (i >= b.size() || b[i] != 0)
            return false;
    return true;
}

} // namespace sim_support
