/*
 * Validates the argument list, sends start and length as big-endian words with one byte per
 * further element, and waits for a reply that echoes the start address.
 */
#include "model/bms_model/protocol/action/protocol_ram_write.h"

#include "model/bms_model/protocol/action/protocol_ram_read.h"
#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<bool>> ProtocolRamWrite::bmsCommunicationOnce(std::optional<std::vector<qint64>> arg)
{
    if (!arg || arg->size() < 3 || !ProtocolRamRead::validRange((*arg)[0], (*arg)[1]))
        co_return std::nullopt;
    const auto start = static_cast<std::uint32_t>((*arg)[0]);
    const auto length = static_cast<std::size_t>((*arg)[1]);
    // The list also holds start and length, so length 2 needs 4 elements; otherwise the declared
    // length would differ from the bytes sent.
    if (arg->size() != length + 2)
        co_return std::nullopt;
    Bytes payload;
    appendU16be(payload, start);
    appendU16be(payload, static_cast<std::uint32_t>(length));
    for (std::size_t i = 2; i < arg->size(); ++i)
        payload.push_back(static_cast<std::uint8_t>((*arg)[i] & 0xFF));
    if (!co_await send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    // More than 4 bytes means the 3 header bytes and at least the 2 data bytes of the echo read
    // below.
    if (body.size() <= 4 || body[0] != kReplyCode)
        co_return std::nullopt;
    if (ReplyReader(reply_body::data(body)).u16be(0) != start)
        co_return std::nullopt;
    co_return true;
}
