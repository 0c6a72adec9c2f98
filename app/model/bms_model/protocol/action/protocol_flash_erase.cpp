/*
 * Erases by address and checks that the reply refers to the same address. Either reply code is
 * accepted. A reply without data counts as success; otherwise its first four bytes must equal the
 * 32-bit address that was sent.
 */
#include "model/bms_model/protocol/action/protocol_flash_erase.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<bool> ProtocolFlashErase::bmsCommunicationOnce(std::optional<qint64> arg)
{
    if (!arg)
        co_return false;
    const auto address = static_cast<std::uint32_t>(*arg);
    Bytes payload;
    appendU32be(payload, address);
    if (!co_await send(std::move(payload), true))
        co_return false;
    const Bytes body = co_await receiveData(true);
    if (!reply_body::hasCode(body, kCode) && !reply_body::hasCode(body, kOtherReplyCode))
        co_return false;
    const Bytes data = reply_body::data(body);
    if (data.empty())
        co_return true;
    co_return ReplyReader(data, "flash erase reply").u32be(0) == address;
}
