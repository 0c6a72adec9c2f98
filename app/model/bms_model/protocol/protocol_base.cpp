/*
 * Wraps a command code and payload in a checksummed frame, hands it to the transport and polls
 * until a valid reply frame turns up. send and receiveData choose the channel by the same test, so
 * both calls of an exchange need the same isOta. Bytes are not gathered between polls here: each
 * search sees what the transport returned that time.
 */
#include "model/bms_model/protocol/protocol_base.h"

#include "core/clock.h"
#include "model/bms_model/communication/base_communication.h"

Bytes ProtocolBase::buildRequestFrame(std::uint8_t commandCode, const Bytes& payload)
{
    const std::size_t n = payload.size();
    Bytes frame;
    frame.reserve(n + 10);
    frame.push_back(0x3A);
    frame.push_back(0x03);
    frame.push_back(0x06);
    frame.push_back(commandCode);
    frame.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(n & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The sum leaves out the leading 0x3A but includes the length bytes. Code 0xA2 without payload
    // gives 0x03 + 0x06 + 0xA2 = 0xAB, sent as 00 AB.
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i)
        sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    frame.push_back(0x0D);
    frame.push_back(0x0A);
    return frame;
}

ProtocolBase::Search ProtocolBase::findReplyFrame(const Bytes& bytes)
{
    Search result;
    const std::size_t count = bytes.size();
    // Even a frame without data takes 10 bytes: 6 before the data and 4 after it.
    if (count < 10)
        return result;
    for (std::size_t i = 0; i + 6 <= count; ++i) {
        if (bytes[i] != 0x3A || bytes[i + 1] != 0x06)
            continue;
        const std::size_t length = (std::size_t(bytes[i + 4]) << 8) | bytes[i + 5];
        // The frame's last byte is at i + length + 9, so this test also keeps the reads below
        // within bounds.
        if (i + length + 9 >= count) {
            // The frame has not fully arrived; wait for the next poll.
            result.incomplete = true;
            return result;
        }
        // A wrong ending or checksum moves the search on by one byte, not by a whole frame, so a
        // real frame that begins inside a false one is still found.
        if (bytes[i + length + 8] != 0x0D || bytes[i + length + 9] != 0x0A)
            continue;
        std::uint32_t sum = 0;
        for (std::size_t k = i + 1; k <= i + length + 5; ++k)
            sum += bytes[k];
        if ((sum & 0xFF) != bytes[i + length + 7] || ((sum >> 8) & 0xFF) != bytes[i + length + 6])
            continue;
        // Runs from the code up to the checksum, length + 3 bytes in all.
        result.body = Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(i + 3),
                            bytes.begin() + static_cast<std::ptrdiff_t>(i + length + 6));
        return result;
    }
    return result;
}

QCoro::Task<bool> ProtocolBase::send(Bytes payload, bool isOta)
{
    Bytes frame = buildRequestFrame(_commandCode, payload);
    if (isOta && _communication.hasOtaChannel())
        co_return co_await _communication.sendDataOta(std::move(frame));
    co_return co_await _communication.sendData(std::move(frame));
}

QCoro::Task<Bytes> ProtocolBase::receiveData(bool isOta)
{
    for (int poll = 0; poll < kReceivePolls; ++poll) {
        // Sleeping comes first, so even an immediate reply takes one interval; without a reply the
        // sleeps add up to about a second.
        co_await sleepFor(Millis(kPollIntervalMs));
        // (No co_await inside ?: — g++ 12 destroys such temporaries twice.)
        Bytes bytes;
        if (isOta && _communication.hasOtaChannel())
            bytes = _communication.otaReceiveData();
        else
            bytes = co_await _communication.receiveData();
        Search found = findReplyFrame(bytes);
        if (found.body) {
            _communication.recordReceivedFrame();
            co_return std::move(*found.body);
        }
    }
    co_return Bytes{};
}

std::optional<Bytes> protocolResponsePayload(const Bytes& body, std::uint8_t expectedCode)
{
    if (body.size() <= 2 || body[0] != expectedCode)
        return std::nullopt;
    const std::size_t length = (std::size_t(body[1]) << 8) | body[2];
    // A declared length of 6 needs a body of exactly 9 bytes.
    if (length > 512 || body.size() != length + 3)
        return std::nullopt;
    return Bytes(body.begin() + 3, body.end());
}
