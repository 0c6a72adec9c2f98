// Live data: what the 100 ms poll reads, plus setting the serial number and the clock.
#include "bms_simulator.h"
#include "sim_handler_support.h"
#include "sim_standard_handlers.h"

using namespace sim_support;

namespace {

Bytes baseInfoPayload(const SimBaseInfo& b)
{
    Bytes out;
    appendU32be(out, b.voltageMv);
    appendU32be(out, static_cast<std::uint32_t>(b.currentMa));
    appendU32be(out, b.statusWord);
    out.push_back(b.socPercent);
    appendU32be(out, b.remainingCapacityMah);
    appendU32be(out, b.fullChargeCapacityMah);
    appendU32be(out, b.designCapacityMah);
    appendU16be(out, b.highestTemperature);
    appendU16be(out, b.lowestTemperature);
    appendU16be(out, b.mosTemperature);
    appendU16be(out, b.cycleCount); // block A from 31
    appendU16be(out, b.maxUnchargedTimeHours);
    appendU16be(out, b.resistanceBPlusOhm); // block B from 35
    appendU16be(out, b.resistanceBMinusOhm);
    out.push_back(b.sohPercent); // block C from 39
    appendU32be(out, b.totalDischargeEnergyWh);
    appendU32be(out, b.totalDischargeCapacityMah);
    appendU16be(out, b.deepDischargeCount);
    appendU32be(out, b.extremeHighTemperatureMinutes);
    appendU32be(out, b.extremeLowTemperatureMinutes);
    appendU32be(out, b.extremeHighChargeTemperatureMinutes);
    appendU32be(out, b.extremeLowChargeTemperatureMinutes);
    appendU16be(out, b.batteryResistanceMilliohm);
    appendU16be(out, b.selfDischargeRateHundredthPercentPerDay);
    out.resize(b.replyLength, 0);
    return out;
}

Bytes countedWords(const std::vector<std::uint16_t>& values)
{
    Bytes out{static_cast<std::uint8_t>(values.size())};
    for (std::size_t i = 0; i < values.size() && i < 255; ++i)
        appendU16be(out, values[i]);
    return out;
}

Bytes timePayload(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime h = t.time();
    return {static_cast<std::uint8_t>(std::clamp(d.year() - 2000, 0, 255)), static_cast<std::uint8_t>(d.month()),
            static_cast<std::uint8_t>(d.day()), static_cast<std::uint8_t>(h.hour()), static_cast<std::uint8_t>(h.minute()),
            static_cast<std::uint8_t>(h.second())};
}

Bytes serialPayload(const SimBmsState& s)
{
    Bytes out;
    appendU32be(out, s.serialNumber);
    appendField(out, s.serialPrefix, 16);
    return out;
}

Bytes versionPayload(const SimVersion& v)
{
    Bytes out;
    appendU16be(out, v.hardwareVersion);
    appendU16be(out, v.firmwareVersion);
    out.push_back(v.memoryMap);
    if (!v.featureBits)
        return out;
    out.push_back(*v.featureBits);
    if (v.softwareName.empty() && v.hardwareName.empty())
        return out;
    out.insert(out.end(), v.softwareName.begin(), v.softwareName.end());
    out.push_back(0);
    out.insert(out.end(), v.hardwareName.begin(), v.hardwareName.end());
    out.push_back(0);
    return out;
}

} // namespace

void installLiveDataHandlers(BmsSimulator& sim)
{
    sim.setHandler(0xA0, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        return SimReply{r.code, baseInfoPayload(s.baseInfo)};
    }));
    // A payload, when sent, is accepted and does not change the answer.
    sim.setHandler(0xA1, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        return SimReply{r.code, countedWords(s.cellVoltagesMv)};
    }));
    sim.setHandler(0xA2, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        return SimReply{r.code, countedWords(s.temperatures)};
    }));
    sim.setHandler(0xA4, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        const qint64 now = Clock::instance().steadyMs();
        if (r.payload.size() == 6) {
            const Bytes& p = r.payload;
            const QDate date(2000 + p[0], p[1], p[2]);
            const QTime time(p[3], p[4], p[5]);
            if (!date.isValid() || !time.isValid())
                return std::nullopt;
            s.setBmsTime(QDateTime(date, time).addSecs(s.clockSetSkewSeconds), now);
        } else if (!r.payload.empty()) {
            return std::nullopt;
        }
        return SimReply{r.code, timePayload(s.bmsTime(now))};
    }));
    sim.setHandler(0xA5, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        Bytes out{static_cast<std::uint8_t>(s.cellVoltagesMv.size())};
        appendU32be(out, static_cast<std::uint32_t>(s.balanceBits >> 32));
        appendU32be(out, static_cast<std::uint32_t>(s.balanceBits));
        return SimReply{r.code, out};
    }));
    sim.setHandler(0xA6, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() == 20) {
            s.serialNumber = u32(r.payload, 0);
            s.serialPrefix = untilZero(r.payload, 4, 16);
        } else if (!r.payload.empty()) {
            return std::nullopt;
        }
        return SimReply{r.code, serialPayload(s)};
    }));
    sim.setHandler(0x6A, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        return SimReply{r.code, versionPayload(s.version)};
    }));
}
