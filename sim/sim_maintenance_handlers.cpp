// Event log, feature word, IoT identity and status, GPS and custom function values.
#include "bms_simulator.h"
#include "sim_handler_support.h"
#include "sim_standard_handlers.h"

using namespace sim_support;

namespace {

Bytes identityPayload(const SimIot& iot)
{
    Bytes out;
    if (iot.packed) {
        for (const std::string* field : {&iot.product, &iot.deviceId, &iot.third}) {
            out.insert(out.end(), field->begin(), field->end());
            out.push_back(0);
        }
        return out;
    }
    appendField(out, iot.product, 16);
    appendField(out, iot.deviceId, 16);
    appendField(out, iot.third, 48);
    return out;
}

} // namespace

void installMaintenanceHandlers(BmsSimulator& sim)
{
    // One record per index; past the last one an empty payload marks the end.
    sim.setHandler(0x65, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 2)
            return std::nullopt;
        const std::size_t index = u16(r.payload, 0);
        if (index >= s.log.size())
            return SimReply{r.code, {}};
        const SimLogRecord& e = s.log[index];
        Bytes out{e.year, e.month, e.day, e.hour, e.eventCode, e.location};
        appendU16be(out, e.value);
        return SimReply{r.code, out};
    }));
    sim.setHandler(0x73, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 2 || u16(r.payload, 0) != guardWordB(s))
            return std::nullopt;
        s.log.clear();
        return SimReply{r.code, {}};
    }));
    sim.setHandler(0xD2, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (s.pendingFeatureWord) {
            if (s.featureWriteLagReads > 0) {
                --s.featureWriteLagReads;
            } else {
                s.featureWord = *s.pendingFeatureWord;
                s.pendingFeatureWord.reset();
            }
        }
        Bytes out;
        appendU32be(out, s.featureWord);
        return SimReply{r.code, out};
    }));
    sim.setHandler(0xB0, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 4)
            return std::nullopt;
        if (s.featureWriteLagReads > 0)
            s.pendingFeatureWord = u32(r.payload, 0);
        else
            s.featureWord = u32(r.payload, 0);
        return SimReply{r.code, r.payload};
    }));
    sim.setHandler(0xAD, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        return SimReply{r.code, identityPayload(s.iot)};
    }));
    // Satellites in use, then the rest of a fix record (latitude, longitude, altitude,
    // speed, course) that the application does not read.
    sim.setHandler(0xAE, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        Bytes out{s.gpsSatellites};
        appendU32be(out, 31230416); // latitude x 1e6
        appendU32be(out, 121473701);
        appendU32be(out, 1200);
        appendU32be(out, 0);
        appendU16be(out, 90);
        return SimReply{r.code, out};
    }));
    sim.setHandler(0xAF, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        Bytes out{s.iot.rssi};
        if (s.iot.state)
            out.push_back(*s.iot.state);
        return SimReply{r.code, out};
    }));
    sim.setHandler(0xB1, application([](const SimRequest& r, SimBmsState& s) -> std::optional<SimReply> {
        if (r.payload.size() != 1 || r.payload[0] < 1 || r.payload[0] > 4)
            return std::nullopt;
        Bytes out;
        appendU32be(out, s.customFunctionValues[r.payload[0] - 1]);
        return SimReply{r.code, out};
    }));
}
