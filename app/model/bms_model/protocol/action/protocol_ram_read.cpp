/*
 * Checks the range before anything is sent, requests it as two big-endian words, and accepts the
 * reply only if its code, size and echoed start address fit the request.
 */
#include "model/bms_model/protocol/action/protocol_ram_read.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<Bytes>> ProtocolRamRead::bmsCommunicationOnce(std::optional<std::vector<qint64>> arg)
{
    if (!arg || arg->size() < 2 || !validRange((*arg)[0], (*arg)[1]))
        co_return std::nullopt;
    const auto start = static_cast<std::uint32_t>((*arg)[0]);
    const auto length = static_cast<std::size_t>((*arg)[1]);
    Bytes payload;
    appendU16be(payload, start);
    appendU16be(payload, static_cast<std::uint32_t>(length));
    if (!co_await send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    // Payload: start echo (2), 2 bytes not checked, then exactly length bytes.
    if (body.size() != length + 7 || body[0] != kReplyCode)
        co_return std::nullopt;
    // The size test has to come first: for length 16 the body has 23 bytes and data 20, so neither
    // u16be(0) nor begin() + 4 can run past the end.
    const Bytes data = reply_body::data(body);
    if (ReplyReader(data).u16be(0) != start)
        co_return std::nullopt;
    co_return Bytes(data.begin() + 4, data.end());
}
