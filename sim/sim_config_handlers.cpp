// Configuration RAM, current calibration, save, reset and factory reset.
#include "bms_simulator.h"
#include "sim_handler_support.h"
#include "sim_standard_handlers.h"

using namespace sim_support;

namespace {

// 4 zero bytes, then guard word A: the form save and reset require.
bool guardedByA(const Bytes& p, const SimBmsState& s) { return p.size() == 6 && allZero(p, 0, 4) && u16(p, 4) == guardWordA(s); }

// The BMS restarts: the working RAM reloads what was saved, unsaved calibration is lost,
// and it ignores everything for a while.
void restart(BmsSimulator& sim, SimBmsState& s)
{
    ++s.restartCount;
    ++s.applicationRestartCount;
    s.ram = s.savedRam;
    s.calibration.pendingCurrentMa.reset();
    s.bootLoader.active = false;
    sim.goSilentFor(Millis(s.restartSilenceMs));
}

} // namespace

void installConfigHandlers(BmsSimulator& sim)
{
    // RAM read: start (2), length (2); answered with 0x11, start, length and the bytes.
    sim.setHandler(0x10, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 4)
            return std::nullopt;
        const std::uint32_t start = u16(r.payload, 0);
        const std::uint32_t length = u16(r.payload, 2);
        if (length == 0 || length > 128 || start + length > s.ram.size())
            return std::nullopt;
        Bytes out(r.payload.begin(), r.payload.end());
        out.insert(out.end(), s.ram.begin() + start, s.ram.begin() + start + length);
        return SimReply{0x11, out};
    }));
    // RAM write: start (2), length (2), the bytes; answered with 0x13, start and length.
    sim.setHandler(0x12, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() < 4)
            return std::nullopt;
        const std::uint32_t start = u16(r.payload, 0);
        const std::uint32_t length = u16(r.payload, 2);
        if (length == 0 || length > 128 || r.payload.size() != 4 + length || start + length > s.ram.size())
            return std::nullopt;
        std::copy(r.payload.begin() + 4, r.payload.end(), s.ram.begin() + start);
        return SimReply{0x13, Bytes(r.payload.begin(), r.payload.begin() + 4)};
    }));
    sim.setHandler(0xA3, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 4)
            return std::nullopt;
        s.calibration.pendingCurrentMa = static_cast<std::int32_t>(u32(r.payload, 0));
        return SimReply{r.code, r.payload};
    }));
    // Save makes the calibration and the working RAM permanent.
    sim.setHandler(0x71, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (!guardedByA(r.payload, s))
            return std::nullopt;
        if (s.calibration.pendingCurrentMa)
            s.calibration.savedCurrentMa = s.calibration.pendingCurrentMa;
        s.savedRam = s.ram;
        ++s.calibration.saveCount;
        return SimReply{r.code, {}};
    }));
    sim.setHandler(0x72, application([&sim](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (!guardedByA(r.payload, s))
            return std::nullopt;
        restart(sim, s);
        if (!s.acknowledgeRestart)
            return std::nullopt;
        return SimReply{r.code, {}};
    }));
    sim.setHandler(0x3E, application([&sim](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload != Bytes{0, 0})
            return std::nullopt;
        ++s.factoryResetCount;
        s.savedRam = s.factoryRam;
        s.calibration.savedCurrentMa.reset();
        restart(sim, s);
        if (!s.acknowledgeRestart)
            return std::nullopt;
        return SimReply{s.factoryResetReplyCode, {}};
    }));
}
