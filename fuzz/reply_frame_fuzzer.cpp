// The search for a reply frame in received bytes and the payload check of a reply body.
// Beyond "no crash": an accepted body always sits in a frame whose checksum is right, and
// any well-formed reply frame is found with its payload intact.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "model/bms_model/protocol/protocol_base.h"

namespace {
std::uint32_t sumOf(const Bytes& bytes, std::size_t from, std::size_t to)
{
    std::uint32_t sum = 0;
    for (std::size_t k = from; k < to; ++k)
        sum += bytes[k];
    return sum;
}

// Whether bytes hold ":" 06 x body checksum CR LF somewhere, with the checksum right.
bool sitsInAValidFrame(const Bytes& bytes, const Bytes& body)
{
    const std::size_t frameSize = body.size() + 7;
    for (std::size_t i = 0; i + frameSize <= bytes.size(); ++i) {
        if (bytes[i] != 0x3A || bytes[i + 1] != 0x06)
            continue;
        if (!std::equal(body.begin(), body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i + 3)))
            continue;
        const std::size_t end = i + 3 + body.size();
        const std::uint32_t sum = sumOf(bytes, i + 1, end);
        if (bytes[end] == ((sum >> 8) & 0xFF) && bytes[end + 1] == (sum & 0xFF) && bytes[end + 2] == 0x0D &&
            bytes[end + 3] == 0x0A)
            return true;
    }
    return false;
}

Bytes replyFrame(const Bytes& body)
{
    Bytes frame{0x3A, 0x06, 0x03};
    frame.insert(frame.end(), body.begin(), body.end());
    const std::uint32_t sum = sumOf(frame, 1, frame.size());
    frame.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    frame.push_back(0x0D);
    frame.push_back(0x0A);
    return frame;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes bytes(data, data + size);
    const ProtocolBase::Search found = ProtocolBase::findReplyFrame(bytes);
    if (found.body) {
        fuzz::require(!found.incomplete, "a found frame is not also incomplete");
        fuzz::require(sitsInAValidFrame(bytes, *found.body), "an accepted reply has a right checksum");
        if (const auto payload = protocolResponsePayload(*found.body, (*found.body)[0]))
            fuzz::require(payload->size() + 3 == found.body->size(), "the payload is the body after its header");
    }
    if (size == 0)
        return 0;

    // The input as one reply: code, then at most 512 data bytes.
    const std::uint8_t code = data[0];
    const Bytes payload(data + 1, data + std::min<std::size_t>(size, 513));
    Bytes body{code, static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size() & 0xFF)};
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes frame = replyFrame(body);
    const ProtocolBase::Search whole = ProtocolBase::findReplyFrame(frame);
    fuzz::require(whole.body == body, "a well-formed reply is found whole");
    fuzz::require(protocolResponsePayload(body, code) == payload, "its payload comes back unchanged");
    fuzz::require(!protocolResponsePayload(body, static_cast<std::uint8_t>(code + 1)), "another code is refused");
    // A damaged checksum: whatever is found then must still be a frame with a right one.
    frame[frame.size() - 3] ^= 0x01;
    const ProtocolBase::Search damaged = ProtocolBase::findReplyFrame(frame);
    if (damaged.body)
        fuzz::require(sitsInAValidFrame(frame, *damaged.body), "a reply with a bad checksum is never accepted");
    return 0;
}
