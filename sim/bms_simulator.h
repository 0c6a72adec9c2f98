#pragma once
// The device side of the BMS frame protocol: parses request frames from the host,
// answers them through one handler per command code, and can misbehave on purpose.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QObject>

#include "core/bytes.h"
#include "core/clock.h"
#include "sim_bms_state.h"

struct SimRequest {
    std::uint8_t code = 0;
    Bytes payload;
};

// What a handler answers: a reply code (usually the request's) and its data.
struct SimReply {
    std::uint8_t code = 0;
    Bytes data;
};

// Ways a reply can go wrong; set for every command or for one code.
struct SimFaults {
    bool silent = false;          // no reply at all
    int delayMs = 0;              // reply after this delay (on top of the base delay)
    int splitPieces = 0;          // reply cut into this many pieces ...
    int splitIntervalMs = 0;      // ... sent this far apart
    Bytes leadingNoise;           // bytes sent before the reply
    bool strayHeaderNoise = false; // noise holding "3A 06" with a length far past the end
    bool badChecksum = false;
    std::optional<std::uint8_t> wrongCode; // reply carries this code instead
    std::optional<int> lengthDelta;        // declared length field off by this much
    std::optional<std::size_t> truncateDataTo; // reply data cut to this many bytes (a short reply)
};

class BmsSimulator : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::optional<SimReply>(const SimRequest&, SimBmsState&)>;

    explicit BmsSimulator(QObject* parent = nullptr);

    // Bytes written by the host; complete frames are answered.
    void receiveFromHost(const Bytes& bytes);
    // Answers one decoded request (the CAN side feeds requests this way). The reply, after
    // faults, leaves through both signals below after its delay.
    void handleRequest(const SimRequest& request);

    void setHandler(std::uint8_t code, Handler handler) { _handlers[code] = std::move(handler); }
    bool hasHandler(std::uint8_t code) const { return _handlers.count(code) != 0; }

    SimBmsState& state() { return _state; }
    const SimBmsState& state() const { return _state; }

    SimFaults& faults() { return _allFaults; }
    SimFaults& faultsFor(std::uint8_t code) { return _codeFaults[code]; }
    void clearFaults();

    // Every reply waits this long, as a real BMS takes a moment to answer.
    void setBaseDelayMs(int ms) { _baseDelayMs = ms; }
    // The BMS ignores everything until the clock passes this point (a restart).
    void goSilentFor(Millis duration);
    bool isSilent() const;
    // Whether the boot loader runs now; one idle longer than its limit has gone back to
    // the application firmware first.
    bool bootLoaderRunning();

    const std::vector<SimRequest>& requests() const { return _requests; }
    int badChecksumRequests() const { return _badChecksumRequests; }
    void clearLog() { _requests.clear(); _badChecksumRequests = 0; }

    static Bytes buildReplyFrame(std::uint8_t code, const Bytes& data);

Q_SIGNALS:
    // Reply bytes on their way to the host.
    void bytesToHost(const Bytes& bytes);
    // A decoded reply (code and data) on its way to the host, for transports that carry
    // the frame in pieces of their own (CAN).
    // declaredLength is what the length field says (normally data.size()).
    void replyToHost(std::uint8_t code, int declaredLength, const Bytes& data, bool badChecksum);

private:
    void deliver(Millis after, Bytes bytes);
    const SimFaults& effectiveFaults(std::uint8_t code) const;

    SimBmsState _state;
    std::map<std::uint8_t, Handler> _handlers;
    SimFaults _allFaults;
    std::map<std::uint8_t, SimFaults> _codeFaults;
    int _baseDelayMs = 5;
    qint64 _silentUntilMs = -1;
    Bytes _input;
    std::vector<SimRequest> _requests;
    int _badChecksumRequests = 0;
    std::vector<TimerHandle> _pending;
};
