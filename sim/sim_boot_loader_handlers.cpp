// The BMS boot loader and the Bluetooth module's firmware update.
#include "bms_simulator.h"
#include "sim_handler_support.h"
#include "sim_standard_handlers.h"
#include "tools/crc.h"

using namespace sim_support;

namespace {

// The 24-byte image description of a flash check.
struct CheckRequest {
    std::uint32_t hardwareVersion, firmwareVersion, startAddress, endAddress, dataLength, crc32;
};

CheckRequest parseCheck(const Bytes& p, std::size_t at)
{
    return {u32(p, at), u32(p, at + 4), u32(p, at + 8), u32(p, at + 12), u32(p, at + 16), u32(p, at + 20)};
}

bool imageMatches(const SimFlash& flash, const CheckRequest& c)
{
    return CRC::crc32(flash.read(c.startAddress, c.dataLength)) == c.crc32;
}

// The next scripted answer, or none when the script is empty.
std::optional<Bytes> scripted(SimCheckScript& script)
{
    if (script.replies.empty())
        return std::nullopt;
    const std::size_t i = std::min(script.next, script.replies.size() - 1);
    ++script.next;
    return script.replies[i];
}

Bytes addressEcho(std::uint32_t address)
{
    Bytes out;
    appendU32be(out, address);
    return out;
}

} // namespace

void installBootLoaderHandlers(BmsSimulator& sim)
{
    // Answered by the application (which then restarts into the boot loader) and by the
    // boot loader itself (the handshake at the boot speed).
    sim.setHandler(0x01, [&sim](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 1)
            return std::nullopt;
        const std::uint8_t type = s.bootLoader.mcuType.value_or(r.payload[0]);
        if (!s.bootLoader.active) {
            s.bootLoader.active = true;
            s.bootLoader.lastRequestMs = Clock::instance().steadyMs();
            ++s.restartCount;
            sim.goSilentFor(Millis(s.bootLoader.restartSilenceMs));
        }
        return SimReply{0x11, {type}};
    });
    sim.setHandler(0x03, bootLoader([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        SimBootLoader& b = s.bootLoader;
        if (r.payload.size() != 4)
            return std::nullopt;
        if (b.failNextErases > 0) {
            --b.failNextErases;
            return std::nullopt;
        }
        const std::uint32_t address = u32(r.payload, 0);
        b.flash.erase(address, b.pageSize);
        b.erasedAddresses.push_back(address);
        return SimReply{b.eraseReplyCode, addressEcho(address)};
    }));
    sim.setHandler(0x04, bootLoader([&sim](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() < 5)
            return std::nullopt;
        if (s.bootLoader.cutAfterWrites == s.bootLoader.writeCount) {
            s.bootLoader.cutAfterWrites.reset();
            sim.goSilentFor(Millis(s.bootLoader.cutSilenceMs));
            return std::nullopt;
        }
        const std::uint32_t address = u32(r.payload, 0);
        s.bootLoader.flash.write(address, Bytes(r.payload.begin() + 4, r.payload.end()));
        ++s.bootLoader.writeCount;
        return SimReply{0x14, addressEcho(address)};
    }));
    // A good image makes the boot loader start the new firmware.
    sim.setHandler(0x06, bootLoader([&sim](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        SimBootLoader& b = s.bootLoader;
        if (r.payload.size() != 24)
            return std::nullopt;
        if (auto reply = scripted(b.check))
            return SimReply{0x16, *reply};
        const CheckRequest c = parseCheck(r.payload, 0);
        if (!imageMatches(b.flash, c))
            return SimReply{0x16, {4, 1, 0}};
        b.active = false;
        s.version.firmwareVersion = static_cast<std::uint16_t>(c.firmwareVersion);
        ++s.restartCount;
        sim.goSilentFor(Millis(b.restartSilenceMs));
        return SimReply{0x16, {3, 1, 0}};
    }));
    // The Bluetooth module's update time-out, on the normal channel: arms its OTA mode.
    sim.setHandler(0x09, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 2)
            return std::nullopt;
        SimBleModule& m = s.bleModule;
        m.otaTimeout = u16(r.payload, 0);
        m.computedStep = 0;
        m.check.next = 0;
        return SimReply{r.code, r.payload};
    }));
}

void installOtaModuleHandlers(BmsSimulator& module, BmsSimulator& bms)
{
    SimBmsState* shared = &bms.state();
    // The module takes firmware frames only after the time-out command armed it.
    auto armed = [shared](auto handler) {
        return [shared, handler](const SimRequest& r, SimBmsState&) -> std::optional<SimReply> {
            if (!shared->bleModule.otaTimeout)
                return std::nullopt;
            return handler(r, *shared);
        };
    };
    // One erase wipes the module's whole staging area.
    module.setHandler(0x03, armed([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        SimBleModule& m = s.bleModule;
        if (r.payload.size() != 4)
            return std::nullopt;
        if (m.failNextErases > 0) {
            --m.failNextErases;
            return std::nullopt;
        }
        const std::uint32_t address = u32(r.payload, 0);
        m.flash.eraseAll();
        m.erasedAddresses.push_back(address);
        return SimReply{0x03, addressEcho(address)};
    }));
    // Block length (2), address (4), data.
    module.setHandler(0x04, armed([&module](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() < 7 || u16(r.payload, 0) != r.payload.size() - 6)
            return std::nullopt;
        if (s.bleModule.cutAfterWrites == s.bleModule.writeCount) {
            s.bleModule.cutAfterWrites.reset();
            module.goSilentFor(Millis(s.bleModule.cutSilenceMs));
            return std::nullopt;
        }
        const std::uint32_t address = u32(r.payload, 2);
        s.bleModule.flash.write(address, Bytes(r.payload.begin() + 6, r.payload.end()));
        ++s.bleModule.writeCount;
        return SimReply{0x14, addressEcho(address)};
    }));
    // 00 18 and the 24-byte description. Unscripted, the module reports the CRC check of
    // its staging area, then its progress programming the BMS, then success.
    module.setHandler(0x06, armed([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        SimBleModule& m = s.bleModule;
        if (r.payload.size() != 26 || r.payload[0] != 0x00 || r.payload[1] != 0x18)
            return std::nullopt;
        if (auto reply = scripted(m.check))
            return SimReply{0x16, *reply};
        const CheckRequest c = parseCheck(r.payload, 2);
        static const Bytes steps[] = {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {0, 2, 30}, {0, 2, 70}, {0, 3, 0}};
        const std::size_t step = std::min<std::size_t>(m.computedStep, 5);
        if (step == 2 && !imageMatches(m.flash, c))
            return SimReply{0x16, {4, 1, 0}};
        ++m.computedStep;
        if (step == 5 && m.computedStep == 6) {
            // The module has programmed the BMS with its staged image.
            s.bootLoader.flash.erase(c.startAddress, c.dataLength);
            s.bootLoader.flash.write(c.startAddress, m.flash.read(c.startAddress, c.dataLength));
            s.version.firmwareVersion = static_cast<std::uint16_t>(c.firmwareVersion);
        }
        return SimReply{0x16, steps[step]};
    }));
}
