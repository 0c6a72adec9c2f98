/*
 * Requests the balancing word from the BMS and spreads its bits over a list of 64 flags, or gives
 * none when no data comes back.
 */
#include "model/bms_model/protocol/action/protocol_balance.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<QList<int>>> ProtocolBalance::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::data(*this, {}, commandCode());
    if (!data)
        co_return std::nullopt;
    const ReplyReader reader(*data, "balance reply");
    // Byte 0 is not used; bytes 1 to 8 hold the word, most significant byte first.
    const std::uint64_t word = (std::uint64_t(reader.u32be(1)) << 32) | reader.u32be(5);
    QList<int> flags(64, 0);
    // Bit 0 is the lowest bit of byte 8, so a last byte of 0x05 sets flags 0 and 2.
    for (int i = 0; i < 64; ++i)
        flags[i] = int((word >> i) & 1u);
    co_return flags;
}
