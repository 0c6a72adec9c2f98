/*
 * Extracts two texts from a reply whose layout is not announced and must be inferred from its
 * zeros. decode tries the exact 80-byte layout first, then a walk with fixed widths, then a packed
 * walk. Each stage rejects stray non-zero bytes, which is what keeps one layout from being taken
 * for another.
 */
#include "model/bms_model/protocol/action/protocol_iot_identity.h"

#include <array>

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/action/request_reply.h"

namespace {
// Both texts must be valid UTF-8 and not empty, or there is no identity at all.
std::optional<IotIdentity> identityOf(const Bytes& product, const Bytes& deviceId)
{
    const auto p = reply_body::decodeUtf8(product);
    const auto d = reply_body::decodeUtf8(deviceId);
    if (!p || !d || p->isEmpty() || d->isEmpty())
        return std::nullopt;
    IotIdentity identity;
    identity.product = *p;
    identity.deviceId = *d;
    return identity;
}

// True when no non-zero byte follows the first zero byte of the field (or it has none).
bool cleanlyTerminated(const Bytes& payload, std::size_t from, std::size_t size)
{
    bool seenZero = false;
    for (std::size_t i = from; i < from + size; ++i) {
        if (payload[i] == 0)
            seenZero = true;
        else if (seenZero)
            return false;
    }
    return true;
}
} // namespace

// The 80-byte layout decides by itself when both 16-byte fields are cleanly terminated:
// the outer optional is empty when it does not decide.
std::optional<std::optional<IotIdentity>> ProtocolIotIdentity::decodeFixed80(const Bytes& payload)
{
    if (payload.size() != kFixedLayoutSize || !cleanlyTerminated(payload, 0, 16) || !cleanlyTerminated(payload, 16, 16))
        return std::nullopt;
    const Bytes productField(payload.begin(), payload.begin() + 16);
    const Bytes deviceField(payload.begin() + 16, payload.begin() + 32);
    return identityOf(reply_body::untilZero(productField), reply_body::untilZero(deviceField));
}

// Walks three zero-terminated fields from offset a. The third may be empty; it is checked but not
// kept.
std::optional<IotIdentity> ProtocolIotIdentity::parseFields(const Bytes& payload, bool fixedWidths)
{
    static constexpr std::array<std::size_t, 3> widths{16, 16, 48};
    std::array<Bytes, 2> texts;
    std::size_t a = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        if (a >= payload.size())
            return std::nullopt;
        std::size_t z = a;
        while (z < payload.size() && payload[z] != 0)
            ++z;
        if (z >= payload.size())
            return std::nullopt; // no terminating zero
        const std::size_t length = z - a;
        if (length > kMaxFieldText || (k < 2 && length == 0))
            return std::nullopt;
        if (k < 2)
            texts[k] = Bytes(payload.begin() + static_cast<std::ptrdiff_t>(a), payload.begin() + static_cast<std::ptrdiff_t>(z));
        // With "ABC" at offset 0 the next field starts at 16 in fixed widths and at 4 when packed.
        // A text that fills or exceeds its width is followed directly after its zero, even in
        // fixed mode.
        const std::size_t next = (fixedWidths && length < widths[k]) ? a + widths[k] : z + 1;
        if (next > payload.size())
            return std::nullopt;
        // Non-zero padding means the widths do not apply here.
        for (std::size_t i = z; i < next; ++i)
            if (payload[i] != 0)
                return std::nullopt;
        a = next;
    }
    for (std::size_t i = a; i < payload.size(); ++i)
        if (payload[i] != 0)
            return std::nullopt;
    return identityOf(texts[0], texts[1]);
}

std::optional<IotIdentity> ProtocolIotIdentity::decode(const Bytes& payload)
{
    if (payload.empty())
        return std::nullopt;
    // An inner none is final: the layout was recognised but its texts were unusable, so the walks
    // are not tried.
    if (auto decided = decodeFixed80(payload))
        return *decided;
    // Fixed widths go first; "AB", zero, "CD", zero, zero is too short for them and falls to the
    // packed walk, which finds AB and CD.
    if (auto fixed = parseFields(payload, true))
        return fixed;
    return parseFields(payload, false);
}

QCoro::Task<std::optional<IotIdentity>> ProtocolIotIdentity::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::responsePayload(*this, {});
    if (!data)
        co_return std::nullopt;
    co_return decode(*data);
}
