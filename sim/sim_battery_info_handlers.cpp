// The battery identity texts and the pack design data.
#include "bms_simulator.h"
#include "sim_handler_support.h"
#include "sim_standard_handlers.h"

using namespace sim_support;

namespace {

// Reads or writes one fixed-size text field: an empty payload reads, a payload of exactly
// the field size writes (the text is kept up to its first zero byte).
void textField(BmsSimulator& sim, std::uint8_t code, std::size_t size, std::string SimBatteryTexts::*field)
{
    sim.setHandler(code, application([size, field](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        std::string& text = s.batteryTexts.*field;
        if (r.payload.size() == size)
            text = untilZero(r.payload, 0, size);
        else if (!r.payload.empty())
            return std::nullopt;
        Bytes out;
        appendField(out, text, size);
        return SimReply{r.code, out};
    }));
}

// Texts of the pack data are sent packed: the bytes, then one zero when shorter than
// their field; the reader continues right after that zero.
void appendPacked(Bytes& out, const std::string& text, std::size_t fieldSize)
{
    const std::size_t n = std::min(text.size(), fieldSize);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < fieldSize)
        out.push_back(0);
}

Bytes packPayload(const SimPackData& p)
{
    Bytes out;
    appendU16be(out, p.designVoltage);
    appendU16be(out, p.designMaxVoltage);
    appendU16be(out, p.designMinVoltage);
    appendU16be(out, p.designDischargeCurrent);
    appendU16be(out, p.designChargeCurrent);
    out.push_back(p.cellModelFieldSize);
    appendPacked(out, p.cellModel, p.cellModelFieldSize);
    out.push_back(p.cellSeriesCount);
    out.push_back(p.cellParallelCount);
    appendU16be(out, p.estimatedCycleCount);
    out.push_back(p.cellExpectedLifespan);
    appendPacked(out, p.firstUseDate, 8);
    return out;
}

} // namespace

void installBatteryInfoHandlers(BmsSimulator& sim)
{
    textField(sim, 0xA9, 24, &SimBatteryTexts::manufacturer);
    textField(sim, 0xAA, 24, &SimBatteryTexts::batteryModel);
    textField(sim, 0xAB, 8, &SimBatteryTexts::productionTime);
    textField(sim, 0xAC, 24, &SimBatteryTexts::bmsModel);
    textField(sim, 0xB3, 24, &SimBatteryTexts::batterySerial);
    textField(sim, 0xB4, 24, &SimBatteryTexts::productionLotNumber);
    sim.setHandler(0xB2, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        return SimReply{r.code, packPayload(s.packData)};
    }));
}
