/*
 * Plays the battery's side of the serial protocol. Host bytes collect in an input buffer until a
 * whole request frame is there; its checksum and end marker are checked, and the decoded request
 * goes to the handler registered for its code. The handler's reply is then bent by the configured
 * faults, framed and scheduled on the shared clock. It leaves twice, as raw bytes and as decoded
 * data, so serial and CAN transports can each take the form they need.
 */
#include "bms_simulator.h"

#include <algorithm>

BmsSimulator::BmsSimulator(QObject* parent) : QObject(parent) {}

// Erasing the per-code entries matters: even an entry with default values would go on hiding the
// general faults for its code. References obtained from faultsFor() are invalid afterwards.
void BmsSimulator::clearFaults()
{
    _allFaults = SimFaults{};
    _codeFaults.clear();
}

void BmsSimulator::goSilentFor(Millis duration) { _silentUntilMs = Clock::instance().steadyMs() + duration.count(); }

// The initial -1 means no silence was ever asked for. The end point itself is no longer silent.
bool BmsSimulator::isSilent() const { return _silentUntilMs >= 0 && Clock::instance().steadyMs() < _silentUntilMs; }

// An entry for the code replaces the general faults as a whole; the two are not merged. Calling
// faultsFor() already creates such an entry.
const SimFaults& BmsSimulator::effectiveFaults(std::uint8_t code) const
{
    auto it = _codeFaults.find(code);
    return it != _codeFaults.end() ? it->second : _allFaults;
}

// The checksum is a 16-bit sum, high byte first, over everything after the leading 0x3A. Code 0x10
// with data 01 02 gives 3A 06 03 10 00 02 01 02, whose sum is 0x1E, so 00 1E 0D 0A follows.
Bytes BmsSimulator::buildReplyFrame(std::uint8_t code, const Bytes& data)
{
    Bytes frame{0x3A, 0x06, 0x03, code, static_cast<std::uint8_t>((data.size() >> 8) & 0xFF),
                static_cast<std::uint8_t>(data.size() & 0xFF)};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i)
        sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    frame.push_back(0x0D);
    frame.push_back(0x0A);
    return frame;
}

// Input may arrive in any portions: an incomplete frame stays buffered for the next call, and
// several frames in one call are answered in turn.
void BmsSimulator::receiveFromHost(const Bytes& bytes)
{
    _input.insert(_input.end(), bytes.begin(), bytes.end());
    for (;;) {
        // Find the start of a request frame.
        std::size_t start = 0;
        while (start + 2 < _input.size() && !(_input[start] == 0x3A && _input[start + 1] == 0x03 && _input[start + 2] == 0x06))
            ++start;
        // The last two bytes may be 3A 03 with the 06 still to come, so they must survive.
        if (start + 2 >= _input.size()) {
            // Keep a possible partial header only.
            if (_input.size() > 2)
                _input.erase(_input.begin(), _input.end() - 2);
            return;
        }
        _input.erase(_input.begin(), _input.begin() + static_cast<std::ptrdiff_t>(start));
        if (_input.size() < 6)
            return;
        const std::size_t length = (std::size_t(_input[4]) << 8) | _input[5];
        // Six header bytes, two of checksum and two of end marker surround the payload; an empty
        // request is 10 bytes long.
        const std::size_t total = length + 10;
        if (_input.size() < total)
            return;
        Bytes frame(_input.begin(), _input.begin() + static_cast<std::ptrdiff_t>(total));
        _input.erase(_input.begin(), _input.begin() + static_cast<std::ptrdiff_t>(total));

        std::uint32_t sum = 0;
        for (std::size_t i = 1; i < length + 6; ++i)
            sum += frame[i];
        const bool sumOk = frame[length + 6] == ((sum >> 8) & 0xFF) && frame[length + 7] == (sum & 0xFF);
        const bool endOk = frame[length + 8] == 0x0D && frame[length + 9] == 0x0A;
        // A wrong end marker is counted here as well. The frame has already left the buffer, so
        // the search resumes behind it.
        if (!sumOk || !endOk) {
            ++_badChecksumRequests;
            continue;
        }
        SimRequest request;
        request.code = frame[3];
        request.payload.assign(frame.begin() + 6, frame.begin() + 6 + static_cast<std::ptrdiff_t>(length));
        handleRequest(request);
    }
}

// Not a plain query: an expired idle time ends the boot loader here and counts as a restart. A
// limit of 0 or less keeps it running.
bool BmsSimulator::bootLoaderRunning()
{
    SimBootLoader& b = _state.bootLoader;
    const qint64 now = Clock::instance().steadyMs();
    if (b.active && b.leaveAfterIdleMs > 0 && now - b.lastRequestMs > b.leaveAfterIdleMs) {
        b.active = false;
        ++_state.restartCount;
    }
    return b.active;
}

void BmsSimulator::handleRequest(const SimRequest& request)
{
    if (isSilent())
        return;
    // The idle time is judged before the stamp is renewed; the other way round it could never
    // expire.
    if (bootLoaderRunning())
        _state.bootLoader.lastRequestMs = Clock::instance().steadyMs();
    // Requests without a handler are logged too, but those ignored during silence are not.
    _requests.push_back(request);
    auto it = _handlers.find(request.code);
    if (it == _handlers.end())
        return; // an unknown command gets no answer, as on the real BMS
    std::optional<SimReply> reply = it->second(request, _state);
    if (!reply)
        return;
    // Faults go by the request's code, even if the handler answers with another. The handler has
    // already run, so its changes to the state stand even when the reply is suppressed.
    const SimFaults& f = effectiveFaults(request.code);
    if (f.silent)
        return;

    std::uint8_t code = f.wrongCode.value_or(reply->code);
    Bytes data = reply->data;
    if (f.truncateDataTo && data.size() > *f.truncateDataTo)
        data.resize(*f.truncateDataTo);
    // Four data bytes with a delta of 2 declare 6, while four are still sent.
    const int declaredLength = static_cast<int>(data.size()) + f.lengthDelta.value_or(0);

    Bytes frame = buildReplyFrame(code, data);
    if (f.lengthDelta) {
        // Rewrite the length field and keep the checksum consistent with it, so the
        // frame is well formed but declares the wrong length.
        frame[4] = static_cast<std::uint8_t>((declaredLength >> 8) & 0xFF);
        frame[5] = static_cast<std::uint8_t>(declaredLength & 0xFF);
        std::uint32_t sum = 0;
        for (std::size_t i = 1; i < frame.size() - 4; ++i)
            sum += frame[i];
        frame[frame.size() - 4] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
        frame[frame.size() - 3] = static_cast<std::uint8_t>(sum & 0xFF);
    }
    // Flips bits in the low checksum byte, just before 0D 0A. This has to follow the length
    // rewrite, which would otherwise repair the sum.
    if (f.badChecksum)
        frame[frame.size() - 3] ^= 0x5A;

    Bytes wire;
    if (f.strayHeaderNoise) {
        // A lone ":" 06 whose length points far past the end of everything sent.
        const Bytes stray{0x3A, 0x06, 0x03, 0x99, 0x7F, 0xFF};
        wire.insert(wire.end(), stray.begin(), stray.end());
    }
    wire.insert(wire.end(), f.leadingNoise.begin(), f.leadingNoise.end());
    wire.insert(wire.end(), frame.begin(), frame.end());

    const Millis delay(_baseDelayMs + f.delayMs);
    const bool badChecksum = f.badChecksum;
    const int pieces = std::max(1, f.splitPieces);
    // The decoded form carries neither noise nor splitting. Its values are copied now, so later
    // changes to the faults do not touch a reply already under way.
    _pending.push_back(Clock::instance().schedule(delay, [this, code, declaredLength, data, badChecksum] {
        Q_EMIT replyToHost(code, declaredLength, data, badChecksum);
    }));
    // Rounded up so that the pieces cover everything: 10 bytes in 4 pieces go out as 3, 3, 3 and
    // 1.
    const std::size_t pieceSize = (wire.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    for (int p = 0; p < pieces; ++p) {
        const std::size_t from = static_cast<std::size_t>(p) * pieceSize;
        // Rounding up can use the bytes early: 10 bytes in 7 pieces are cut by twos and end after
        // five.
        if (from >= wire.size())
            break;
        const std::size_t to = std::min(wire.size(), from + pieceSize);
        // With a total delay of 25 ms and an interval of 10 ms, the pieces leave at 25, 35, 45 and
        // so on.
        deliver(delay + Millis(static_cast<qint64>(p) * f.splitIntervalMs),
                Bytes(wire.begin() + static_cast<std::ptrdiff_t>(from), wire.begin() + static_cast<std::ptrdiff_t>(to)));
    }
    // Drop handles of wake-ups that have fired.
    _pending.erase(std::remove_if(_pending.begin(), _pending.end(), [](const TimerHandle& h) { return !h.active(); }),
                   _pending.end());
}

void BmsSimulator::deliver(Millis after, Bytes bytes)
{
    _pending.push_back(Clock::instance().schedule(after, [this, bytes = std::move(bytes)] { Q_EMIT bytesToHost(bytes); }));
}
